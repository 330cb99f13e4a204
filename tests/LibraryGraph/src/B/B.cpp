/*
 * Defines b(), which always returns 1, and includes its own header B/B.h.
 */
#include "B/B.h"

int b()
{
    return 1;
}
