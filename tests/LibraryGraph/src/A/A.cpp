/*
 * Defines a(), which returns whatever b() returns, so it depends on B.
 */
#include "B/B.h"

int a()
{
    return b();
}
