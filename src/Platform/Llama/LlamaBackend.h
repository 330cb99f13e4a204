#pragma once

// llama.cpp's process-wide set-up: initialised once, its log routed to ours
// (warnings and errors only; its information lines are for developers).
namespace LlamaBackend {
void ensureInitialized();
}
