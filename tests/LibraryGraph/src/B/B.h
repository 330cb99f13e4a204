/*
 * Declares b(), the function that both a() and c() call.
 */
#pragma once

int b();
