/*
 * Assembles what has been said so far from the committed segments and the capture's live text.
 * partialSegment turns the live text into at most one extra segment at the end.
 */
#include "Session/LiveTranscript.h"

#include "Core/Text.h"
#include "Core/Uuid.h"

std::optional<TranscriptSegment> LiveTranscript::partialSegment(const Clock &clock) const
{
    const QString text = Text::trimmed(partial);
    if (text.isEmpty())
        return std::nullopt;
    // The capture may still show a line it has just committed.
    if (!committed.isEmpty() && Text::equal(text, committed.last().text))
        return std::nullopt;
    // Without a known start the segment is dated by the clock's now, so two calls can date the
    // same utterance differently.
    return TranscriptSegment{Uuid::fresh(), text, partialStartedAt.value_or(clock.now()), std::nullopt};
}

QList<TranscriptSegment> LiveTranscript::segments(const Clock &clock) const
{
    QList<TranscriptSegment> all = committed;
    if (auto live = partialSegment(clock))
        all.append(std::move(*live));
    return all;
}

QString LiveTranscript::text(const Clock &clock) const
{
    QStringList texts;
    for (const TranscriptSegment &segment : segments(clock))
        texts.append(segment.text);
    return Text::trimmed(texts.join(u' '));
}

// An index inside the list keeps the segments from that index on. An index at or past the end
// means nothing new was committed, so the whole list comes back. With three committed, index 1
// gives the last two and index 3 gives all three.
QList<TranscriptSegment> LiveTranscript::slice(qsizetype index, const Clock &clock) const
{
    // A negative index counts as the start.
    QList<TranscriptSegment> base = index >= 0 && index < committed.size() ? committed.mid(index) : committed;
    if (auto live = partialSegment(clock))
        base.append(std::move(*live));
    return base;
}

bool operator==(const LiveTranscript &a, const LiveTranscript &b)
{
    return a.committed == b.committed && Text::equal(a.partial, b.partial) && a.partialStartedAt == b.partialStartedAt;
}
