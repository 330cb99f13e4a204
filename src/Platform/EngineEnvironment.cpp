#include "Platform/EngineEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace EngineEnvironment {

void applyAtStart(char **argv)
{
    bool restart = false;
    // A short spin: a generation step's threads wake at once for the next
    // token, but give up their core soon when they would wait longer.
    if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT")) {
        setenv("GOMP_SPINCOUNT", spinCount, 1);
        restart = true;
    }
    if (!std::getenv("GGML_NO_BACKTRACE"))
        setenv("GGML_NO_BACKTRACE", "1", 1);
    if (restart)
        execv("/proc/self/exe", argv);
    // If the restart fails, the program runs on with libgomp's own spin.
}

} // namespace EngineEnvironment
