/*
 * Drives BargeInDetector through tables of playback levels and checks, after every step, whether
 * it triggered and the exact score and baseline it holds. The cases pin these rules: the first
 * level after a reset only seeds the baseline; a level strictly above the floor adds one to the
 * score, and any other level takes one off, down to 0; the step that reaches the trigger score
 * triggers and sets the score back to 0. Separate tests check the floor and reset.
 */
#include "Speech/BargeInDetector.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// One level fed to the detector, and the state expected right after it.
struct Step {
    float level;
    bool triggers;
    int score; // after the step
    float baseline; // after the step
};

struct BargeInCase {
    const char *name;
    // The detector before the first step; designated initializers leave every unnamed field at its
    // default.
    BargeInDetector start;
    std::vector<Step> steps;
};

// The smallest positive float, which a first level of 0 is expected to seed as the baseline
// instead of 0.
const float smallest = std::numeric_limits<float>::denorm_min();
// 0.003 * 0.08 + 0.004 * 0.92 in float, as the detector computes it.
const float learned = 0.003f * 0.08f + 0.004f * 0.92f;

// In the worked example the quiet 0.002 only lowers the score from 2 to 1 and leaves the baseline
// alone. In the other rows, a quiet level that ends its step at score 0 is blended into the
// baseline as 8% new and 92% old.
const BargeInCase cases[] = {
    {"worked example",
     {},
     {{0.004f, false, 0, 0.004f},
      {0.003f, false, 0, learned},
      {0.05f, false, 1, learned},
      {0.05f, false, 2, learned},
      {0.002f, false, 1, learned},
      {0.06f, false, 2, learned},
      {0.06f, false, 3, learned},
      {0.06f, false, 4, learned},
      {0.06f, false, 5, learned},
      {0.06f, true, 0, learned}}},
    {"first level after a reset never scores, however loud", {}, {{0.9f, false, 0, 0.9f}}},
    {"a first level of 0 seeds the smallest baseline and the floor is the minimum",
     {},
     {{0.0f, false, 0, smallest}, {0.0121f, false, 1, smallest}}},
    {"a level equal to the floor is not above it and lowers the score",
     {.baseline = 0.01f, .score = 2},
     {{0.02f, false, 1, 0.01f}, {0.02f, false, 0, 0.02f * 0.08f + 0.01f * 0.92f}}},
    {"ratio wins over the minimum: 0.019 does not count at baseline 0.01",
     {.baseline = 0.01f},
     {{0.019f, false, 0, 0.019f * 0.08f + 0.01f * 0.92f}}},
    {"minimum wins at baseline 0.005: 0.0121 counts", {.baseline = 0.005f}, {{0.0121f, false, 1, 0.005f}}},
    {"score never goes below 0 and a quiet level at 0 still learns",
     {.baseline = 0.004f},
     {{0.001f, false, 0, 0.001f * 0.08f + 0.004f * 0.92f}}},
    {"after a trigger a continuing voice triggers again six buffers later",
     {.baseline = 0.004f, .score = 5},
     {{0.1f, true, 0, 0.004f},
      {0.1f, false, 1, 0.004f},
      {0.1f, false, 2, 0.004f},
      {0.1f, false, 3, 0.004f},
      {0.1f, false, 4, 0.004f},
      {0.1f, false, 5, 0.004f},
      {0.1f, true, 0, 0.004f}}},
};

class BargeInDetectorTest : public testing::TestWithParam<BargeInCase> {};

TEST_P(BargeInDetectorTest, FollowsTheLevels)
{
    SCOPED_TRACE(GetParam().name);
    // A copy, because noteLevelDuringPlayback changes the detector and GetParam() is const.
    BargeInDetector detector = GetParam().start;
    int index = 0;
    for (const Step &step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++ << " level " << step.level);
        EXPECT_EQ(detector.noteLevelDuringPlayback(step.level), step.triggers);
        EXPECT_EQ(detector.score, step.score);
        EXPECT_EQ(detector.baseline, step.baseline); // exact: float arithmetic is fixed
    }
}

// Rows are named by index because gtest accepts only letters, digits and underscores in parameter
// names, and the descriptive names contain spaces.
INSTANTIATE_TEST_SUITE_P(Levels, BargeInDetectorTest, testing::ValuesIn(cases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(BargeInDetector, FloorIsTheLargerOfMinimumAndScaledBaseline)
{
    // 0.01 scales to 0.02, which beats the minimum. 0.005 scales to only 0.01 and loses to 0.012,
    // as does the default baseline of 0.
    EXPECT_EQ(BargeInDetector{.baseline = 0.01f}.floor(), 0.02f);
    EXPECT_EQ(BargeInDetector{.baseline = 0.005f}.floor(), 0.012f);
    EXPECT_EQ(BargeInDetector{}.floor(), 0.012f);
}

TEST(BargeInDetector, ResetForgetsTheMeasurementButKeepsTheTuning)
{
    BargeInDetector detector{.minimumLevel = 0.02f, .ratio = 3.0f, .triggerScore = 4, .baseline = 0.3f, .score = 3};
    detector.reset();
    // Compares whole detectors, so the tuning fields must survive while baseline and score return
    // to their defaults.
    EXPECT_EQ(detector, (BargeInDetector{.minimumLevel = 0.02f, .ratio = 3.0f, .triggerScore = 4}));
    // Unmeasured again: the next level only seeds.
    EXPECT_FALSE(detector.noteLevelDuringPlayback(0.5f));
    EXPECT_EQ(detector.score, 0);
    EXPECT_EQ(detector.baseline, 0.5f);
}

} // namespace
