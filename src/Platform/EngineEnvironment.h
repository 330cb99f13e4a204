#pragma once

// Settings the inference engines read from the environment when their
// libraries load, which is before main() runs: OpenMP threads that spin only
// briefly before they sleep (unbounded spinning starves every other engine
// thread, sleeping at once makes each generated token wait for the wake-up)
// and no debugger launched by ggml on a fatal error.
namespace EngineEnvironment {
// Iterations an idle OpenMP thread spins before it sleeps (GOMP_SPINCOUNT).
inline constexpr const char *spinCount = "10000";
// Call first in main(). When a setting is missing, sets it and restarts the
// program in place (same arguments) so the libraries see it; returns only
// when everything is in place. A wait policy set by hand is kept.
void applyAtStart(char **argv);
} // namespace EngineEnvironment
