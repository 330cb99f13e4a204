#include "Speech/SampleBuffer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

std::vector<float> ramp(float from, qsizetype count)
{
    std::vector<float> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), from);
    return values;
}

TEST(SampleBuffer, CapacityIsSecondsTimesRate)
{
    const SampleBuffer buffer(120, 16000);
    EXPECT_EQ(buffer.capacity(), 1'920'000);
    EXPECT_EQ(buffer.sampleRate(), 16000);
}

TEST(SampleBuffer, KeepsTheNewestSamplesWhenOverfilled)
{
    SampleBuffer buffer(120, 16000);
    buffer.append(ramp(0, 2'000'000));
    EXPECT_EQ(buffer.bufferedSeconds(), 120.0);
    const std::vector<float> taken = buffer.take();
    ASSERT_EQ(taken.size(), 1'920'000u);
    EXPECT_EQ(taken.front(), 80'000.0f);
    EXPECT_EQ(taken.back(), 1'999'999.0f);
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_EQ(buffer.dropped(), 80'000);
}

TEST(SampleBuffer, OneMoreSampleOnAFullBufferDropsExactlyTheOldest)
{
    SampleBuffer buffer(1, 1000);
    buffer.append(ramp(0, 1000));
    EXPECT_EQ(buffer.dropped(), 0);
    buffer.append(std::vector<float>{1000});
    EXPECT_EQ(buffer.dropped(), 1);
    const std::vector<float> taken = buffer.take();
    EXPECT_EQ(taken, ramp(1, 1000));
}

TEST(SampleBuffer, WrapsAcrossManySmallAppendsAndReusesStorageAfterTake)
{
    SampleBuffer buffer(1, 100);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        float next = 0;
        for (int i = 0; i < 37; ++i) { // 37 × 7 = 259 samples through 100 slots
            buffer.append(ramp(next, 7));
            next += 7;
        }
        EXPECT_EQ(buffer.take(), ramp(next - 100, 100));
        EXPECT_EQ(buffer.dropped(), (round + 1) * 159);
        EXPECT_TRUE(buffer.take().empty());
    }
    // A shorter utterance after a full one comes back alone and in order.
    buffer.append(ramp(5, 3));
    EXPECT_EQ(buffer.take(), ramp(5, 3));
}

// Kept samples stay in order wherever the ring stands: still growing, full
// and wrapped, or reusing its storage after a take; what follows lands
// behind them and the ring still fills to its capacity.
TEST(SampleBuffer, KeepingTheNewestLetsTheRestGoInOrderWithoutCountingThemDropped)
{
    const struct {
        const char *name;
        qsizetype before; // samples appended (and taken) before the round
        qsizetype appended;
    } cases[] = {
        {"growing", 0, 60},
        {"full and wrapped", 0, 130},
        {"storage of an earlier take", 100, 60},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        SampleBuffer buffer(1, 100);
        buffer.append(ramp(-1000, row.before));
        buffer.take();
        buffer.append(ramp(0, row.appended));
        const qsizetype droppedBefore = buffer.dropped();
        buffer.keepNewest(20);
        EXPECT_EQ(buffer.count(), 20);
        EXPECT_EQ(buffer.dropped(), droppedBefore) << "letting go is not dropping";
        buffer.keepNewest(50); // keeping more than there is changes nothing
        buffer.append(ramp(float(row.appended), 80));
        EXPECT_EQ(buffer.take(), ramp(float(row.appended) - 20, 100)) << "the newest 20, then the 80 after them";
    }
}

} // namespace
