/*
 * Checks that SilenceTrimmer::trimmed keeps the voiced span plus margins and cuts the rest,
 * returning nothing when no level rises above the voice threshold. The expected slices widen the
 * voice to whole 640-sample windows, then keep 4800 samples before and 8000 after, clamped to the
 * signal's ends.
 */
#include "Speech/SilenceTrimmer.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

struct Stretch {
    std::ptrdiff_t samples;
    float level; // a constant signal: its level is its value
};

// Concatenates the stretches in order, each adding `samples` copies of its level.
std::vector<float> signal(std::initializer_list<Stretch> stretches)
{
    std::vector<float> samples;
    for (const Stretch &s : stretches)
        samples.insert(samples.end(), size_t(s.samples), s.level);
    return samples;
}

TEST(SilenceTrimmer, KeepsTheSpeechWithItsMarginsAndCutsTheRest)
{
    struct Case {
        const char *name;
        std::vector<float> in;
        std::ptrdiff_t begin, end; // the slice of `in` expected out; begin == end: nothing
    };
    // In the window case the voice starts at sample 16160, inside the window that begins at 16000
    // (25 × 640), so the slice begins at 16000 − 4800. Its last voiced sample, 24159, lies in the
    // window ending at 24320 (38 × 640), so the slice ends 8000 after that. The levels 0.0101 and
    // 0.0099 place the threshold between them.
    const Case cases[] = {
        {"speech after ten seconds of silence", signal({{160000, 0}, {16000, 0.1f}, {32000, 0}}), 160000 - 4800,
         176000 + 8000},
        {"speech from the first sample to the last", signal({{16000, 0.1f}}), 0, 16000},
        {"margins larger than the silence around", signal({{1000, 0}, {8000, 0.1f}, {2000, 0}}), 0, 11000},
        {"speech that starts inside a window keeps the whole window", signal({{16160, 0}, {8000, 0.1f}, {20000, 0}}),
         16000 - 4800, 24320 + 8000},
        {"two phrases keep the pause between them",
         signal({{32000, 0}, {8000, 0.1f}, {48000, 0}, {8000, 0.1f}, {32000, 0}}), 32000 - 4800, 96000 + 8000},
        {"a level just above the capture's threshold is voice", signal({{32000, 0}, {6400, 0.0101f}, {32000, 0}}),
         32000 - 4800, 38400 + 8000},
        {"a level just below it is not", signal({{32000, 0}, {6400, 0.0099f}, {32000, 0}}), 0, 0},
        {"background noise only", signal({{32000, 0.005f}, {32000, 0}}), 0, 0},
        {"a short click is voice", signal({{32000, 0}, {160, 0.5f}, {32000, 0}}), 32000 - 4800, 32640 + 8000},
        {"nothing", {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Begin equal to end gives an empty vector, the expected result when nothing is voiced.
        const std::vector<float> expected(c.in.begin() + c.begin, c.in.begin() + c.end);
        EXPECT_EQ(SilenceTrimmer::trimmed(c.in), expected);
    }
}

} // namespace
