/*
 * Generates pseudo-random weights with a 64-bit xorshift generator whose state advances on every
 * draw. fill maps each TensorInit kind to a value range, so the numbers produced depend on the
 * seed and on the sequence of calls.
 */
#pragma once

#include "models/TensorInit.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Fast, seedable and good enough for weights whose values do not matter.
class RandomWeights {
public:
    // Multiplying spreads neighbouring seeds apart. The +1 means seed 0 still gives state 1, since
    // a zero state would stay zero under xorshift.
    explicit RandomWeights(uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 1)
    {
    }
    float uniform(float low, float high)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        // The top 24 bits over 2^24 give a fraction in [0, 1) that a float holds exactly. A middle
        // state of 2^23 << 40 yields the midpoint of the range.
        return low + (high - low) * float(m_state >> 40) / float(1 << 24);
    }
    // Fills every value of a tensor whose rows are rowLength long.
    void fill(std::vector<float> &values, TensorInit init, int64_t rowLength)
    {
        // Weights shrink with row length: a row of 64 gives scale 0.125 and values within ±0.2125,
        // and a row of 2560 gives about ±0.034.
        const float scale = 1.0f / std::sqrt(float(rowLength));
        for (float &v : values) {
            switch (init) {
            case TensorInit::weight:
                v = uniform(-1.7f, 1.7f) * scale;
                break;
            case TensorInit::norm:
                v = uniform(0.9f, 1.1f);
                break;
            case TensorInit::negative:
                v = -uniform(0.5f, 1.5f);
                break;
            case TensorInit::bias:
                v = uniform(-1.0f, 1.0f);
                break;
            case TensorInit::small:
                v = uniform(0.05f, 0.2f);
                break;
            }
        }
    }

private:
    // Advanced by every uniform() call.
    uint64_t m_state;
};
