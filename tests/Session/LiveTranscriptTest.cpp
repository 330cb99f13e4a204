/*
 * Checks how LiveTranscript merges a list of committed segments with the trimmed live partial
 * text. The partial becomes a trailing segment unless it is blank or, once trimmed, equals the
 * last committed line. slice drops a prefix of the committed segments, and text joins everything
 * with single spaces. An undated partial takes the scheduler's current time and a new id on every
 * call, so callers cannot rely on it keeping its identity between reads.
 */
#include "Core/Uuid.h"
#include "Session/LiveTranscript.h"
#include "support/VirtualScheduler.h"

#include <gtest/gtest.h>

namespace {

// Builds a committed segment with a new id, the given text, a timestamp at that many seconds and
// no corrected original text.
TranscriptSegment line(const QString &text, double at)
{
    return TranscriptSegment{Uuid::fresh(), text, Instant::fromSeconds(at), std::nullopt};
}

QStringList texts(const QList<TranscriptSegment> &segments)
{
    QStringList out;
    for (const TranscriptSegment &segment : segments)
        out.append(segment.text);
    return out;
}

// Shared committed lines dated 1, 2 and 3 s, all earlier than the 4 s given to the partial in the
// slice test.
const QList<TranscriptSegment> abc{line(QStringLiteral("A"), 1), line(QStringLiteral("B"), 2),
                                   line(QStringLiteral("C"), 3)};

} // namespace

TEST(LiveTranscript, SliceFromACountOfCommittedSegments)
{
    struct Case {
        QList<TranscriptSegment> committed;
        qsizetype index;
        QString partial;
        QStringList expected;
    };
    // An index at or past the committed count (3 or 7 here) returns the whole list, not an empty
    // one. ' D\n' trims to 'D' and is appended, and '  C ' trims to the last line 'C' and is
    // dropped. 'A' at index 1 is kept because only the last committed line is compared.
    const Case cases[] = {
        {abc, 0, QString(), {"A", "B", "C"}},
        {abc, 2, QString(), {"C"}},
        {abc, 3, QString(), {"A", "B", "C"}},
        {abc, 7, QString(), {"A", "B", "C"}},
        {abc, 2, QStringLiteral(" D\n"), {"C", "D"}},
        {abc, 3, QStringLiteral("D"), {"A", "B", "C", "D"}},
        {abc, 3, QStringLiteral("  C "), {"A", "B", "C"}},
        {abc, 1, QStringLiteral("A"), {"B", "C", "A"}}, // only the last line suppresses the partial
        {{}, 0, QString(), {}},
        {{}, 0, QStringLiteral("D"), {"D"}},
    };
    const VirtualScheduler clock;
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 from %2 + '%3'")
                         .arg(texts(c.committed).join(u','), QString::number(c.index), c.partial)
                         .toStdString());
        const LiveTranscript live{c.committed, c.partial, Instant::fromSeconds(4)};
        const auto slice = live.slice(c.index, clock);
        EXPECT_EQ(texts(slice), c.expected);
        // Committed segments come back as they are, the partial one is new.
        for (const TranscriptSegment &segment : slice) {
            // Committed segments must come back equal to the inputs, id included; the partial is
            // built fresh each time and so is never found among them.
            const bool isCommitted = std::find(c.committed.begin(), c.committed.end(), segment) != c.committed.end();
            EXPECT_EQ(isCommitted, segment.timestamp != Instant::fromSeconds(4));
        }
    }
}

TEST(LiveTranscript, SegmentsAndTextTrimOnlyTheEnds)
{
    const VirtualScheduler clock;
    struct Case {
        const char *name;
        QList<TranscriptSegment> committed;
        QString partial;
        QStringList segments;
        QString text;
    };
    // text() joins with one space each and trims only the outer ends. An empty middle segment
    // therefore leaves 'A  B', and an empty first segment gives ' x', trimmed to 'x', while
    // segments() still lists the empty one.
    const Case cases[] = {
        {"blank live text", abc, QStringLiteral(" \n\t "), {"A", "B", "C"}, QStringLiteral("A B C")},
        {"live text repeats the last line", abc, QStringLiteral("\nC "), {"A", "B", "C"}, QStringLiteral("A B C")},
        {"live text", abc, QStringLiteral(" and D "), {"A", "B", "C", "and D"}, QStringLiteral("A B C and D")},
        {"empty committed text keeps two spaces",
         {line(QStringLiteral("A"), 1), line(QString(), 2), line(QStringLiteral("B"), 3)},
         QString(),
         {"A", "", "B"},
         QStringLiteral("A  B")},
        {"leading empty line trimmed away", {line(QString(), 1)}, QStringLiteral("x"), {"", "x"}, QStringLiteral("x")},
        {"nothing", {}, QString(), {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LiveTranscript live{c.committed, c.partial, std::nullopt};
        EXPECT_EQ(texts(live.segments(clock)), c.segments);
        EXPECT_EQ(live.text(clock), c.text);
    }
}

TEST(LiveTranscript, AnUndatedPartialIsDatedNowWithAFreshIdEachTime)
{
    VirtualScheduler clock;
    const LiveTranscript live{abc, QStringLiteral("D"), std::nullopt};
    const TranscriptSegment first = live.segments(clock).last();
    clock.advance(2.5);
    const TranscriptSegment second = live.segments(clock).last();
    // The scheduler begins at 1'800'000'000 s, so the 2.5 s advance shows up exactly in the second
    // timestamp.
    EXPECT_EQ(first.timestamp, Instant::fromSeconds(1'800'000'000));
    EXPECT_EQ(second.timestamp, Instant::fromSeconds(1'800'000'002.5));
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(first.id.isNull());
    EXPECT_FALSE(first.originalText.has_value());

    const LiveTranscript dated{abc, QStringLiteral("D"), Instant::fromSeconds(9)};
    EXPECT_EQ(dated.segments(clock).last().timestamp, Instant::fromSeconds(9));
}
