/*
 * Tests TranscriptAccumulator, which keeps a live partial text with the instant it began, plus a
 * list of committed texts. partial replaces the live text unless the new one is only white space,
 * and keeps the first start. flush trims the live text, commits it and returns it with its start,
 * or with now when none was recorded. fullText joins the non-empty texts with single spaces.
 */
#include "Speech/TranscriptAccumulator.h"

#include <gtest/gtest.h>

namespace {

// t1 precedes t2 and both precede now, so each check can tell which instant was kept.
const Instant t1 = Instant::fromSeconds(1000);
const Instant t2 = Instant::fromSeconds(1005);
const Instant now = Instant::fromSeconds(2000);

TEST(TranscriptAccumulator, FlushReturnsTheTrimmedTextWithItsStart)
{
    TranscriptAccumulator accumulator;
    accumulator.partial(QStringLiteral("  hello \n"), t1);
    const auto flushed = accumulator.flush(now);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(*flushed, (TranscriptAccumulator::Flushed{QStringLiteral("hello"), t1}));
    EXPECT_EQ(accumulator.committed, QStringList{QStringLiteral("hello")});
    EXPECT_TRUE(accumulator.live.isEmpty());
    EXPECT_FALSE(accumulator.liveStartedAt);
}

TEST(TranscriptAccumulator, AReplacedLiveTextKeepsTheFirstStart)
{
    TranscriptAccumulator accumulator;
    accumulator.partial(QStringLiteral("go"), t1);
    // Replacing the live text does not move its start, so t1 survives.
    accumulator.partial(QStringLiteral("go forward"), t2);
    EXPECT_EQ(accumulator.flush(now), (TranscriptAccumulator::Flushed{QStringLiteral("go forward"), t1}));
}

TEST(TranscriptAccumulator, WhiteSpaceOnlyChangesNothing)
{
    TranscriptAccumulator accumulator;
    // A no-break space and a line separator count as white space, so the accumulator still equals
    // a default one.
    accumulator.partial(QStringLiteral(" \u00A0\u2028\t"), t1);
    EXPECT_EQ(accumulator, TranscriptAccumulator{});
    EXPECT_FALSE(accumulator.flush(now));

    accumulator.partial(QStringLiteral("kept"), t1);
    // A blank partial neither clears the kept text nor changes its start.
    accumulator.partial(QStringLiteral("   "), t2);
    EXPECT_EQ(accumulator.live, QStringLiteral("kept"));
    EXPECT_EQ(accumulator.liveStartedAt, t1);
}

TEST(TranscriptAccumulator, FlushOnEmptyReturnsNothingAndKeepsCommitted)
{
    TranscriptAccumulator accumulator;
    accumulator.committed = {QStringLiteral("one")};
    // With no live text, flush returns nothing and leaves the committed list unchanged.
    EXPECT_FALSE(accumulator.flush(now));
    EXPECT_EQ(accumulator.committed, QStringList{QStringLiteral("one")});
}

TEST(TranscriptAccumulator, FlushWithoutARecordedStartUsesNow)
{
    TranscriptAccumulator accumulator;
    // Setting live directly records no start, so flush falls back to now.
    accumulator.live = QStringLiteral("set directly");
    EXPECT_EQ(accumulator.flush(now), (TranscriptAccumulator::Flushed{QStringLiteral("set directly"), now}));
}

TEST(TranscriptAccumulator, FullTextJoinsNonEmptyTextsWithOneSpace)
{
    struct Case {
        QStringList committed;
        QString live;
        QString expected;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{"one", "two", "three"}, {}, "one two three"},
        {{"one", "two", "three"}, "four", "one two three four"},
        {{}, "only live", "only live"},
        {{"one", "", "two"}, "", "one two"},
        // Texts are not trimmed again.
        {{"a "}, "b", "a  b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        TranscriptAccumulator accumulator;
        accumulator.committed = c.committed;
        accumulator.live = c.live;
        EXPECT_EQ(accumulator.fullText(), c.expected);
    }
}

} // namespace
