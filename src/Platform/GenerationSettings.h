#pragma once

#include <cstdint>
#include <optional>

// How a chat session samples its reply.
struct GenerationSettings {
    double temperature = 0.6; // 0 or less: always the most likely token
    double topP = 1.0; // 1: off
    int topK = 0; // 0: off
    double minP = 0.0; // 0: off
    int prefillStep = 512; // prompt tokens computed per step
    // A reply ends at the context length at the latest, so memory stays
    // bounded even for a model that never ends its turn.
    int maxContextTokens = 32768;
    // Tokens a reply samples at most; none: until its turn ends.
    std::optional<int> maxNewTokens;
    std::optional<uint32_t> seed; // none: a new random seed per reply
};
