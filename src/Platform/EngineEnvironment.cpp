#include "Platform/EngineEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace EngineEnvironment {

void applyAtStart(char **argv)
{
    bool restart = false;
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        restart = true;
    }
    if (!std::getenv("GGML_NO_BACKTRACE"))
        setenv("GGML_NO_BACKTRACE", "1", 1);
    if (restart)
        execv("/proc/self/exe", argv);
    // If the restart fails, the program runs on with spinning waits.
}

} // namespace EngineEnvironment
