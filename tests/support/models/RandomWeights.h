#pragma once

#include <cstdint>

// Fast, seedable and good enough for weights whose values do not matter.
class RandomWeights {
public:
    explicit RandomWeights(uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 1)
    {
    }
    float uniform(float low, float high)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return low + (high - low) * float(m_state >> 40) / float(1 << 24);
    }

private:
    uint64_t m_state;
};
