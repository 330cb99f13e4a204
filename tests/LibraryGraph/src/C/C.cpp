/*
 * Defines c(), which returns b() and includes B's header with angle brackets.
 */
#include <B/B.h>

int c()
{
    return b();
}
