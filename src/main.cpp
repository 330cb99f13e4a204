/*
 * Hands argc and argv to PonderlyApp::main and returns its exit code.
 */
#include "PonderlyApp.h"

int main(int argc, char **argv)
{
    return PonderlyApp::main(argc, argv);
}
