#pragma once

// Settings the inference engines read from the environment when their
// libraries load, which is before main() runs: OpenMP threads that sleep
// while they wait (spinning ones starve every other engine thread) and no
// debugger launched by ggml on a fatal error.
namespace EngineEnvironment {
// Call first in main(). When a setting is missing, sets it and restarts the
// program in place (same arguments) so the libraries see it; returns only
// when everything is in place.
void applyAtStart(char **argv);
} // namespace EngineEnvironment
