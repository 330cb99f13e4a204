/*
 * Derives views of a stored session: the joined transcript, a single list of speech and responses
 * ordered by time, and labels relative to the start day. It also closes records that a crash left
 * open, and gives records equality and hashing. timeline() sorts small index keys and builds each
 * entry once. recoveringInterruptedSession() copies the record, folds the pending partial into the
 * transcript and sets the end from lastActivity().
 */
#include "Models/SessionRecord.h"

#include "Core/Text.h"
#include "Core/Uuid.h"
#include "Models/DateTimeFormat.h"
#include "Models/ValueHashing.h"

#include <algorithm>
#include <vector>

Instant SessionRecord::TimelineEntry::time() const
{
    if (const auto *segment = speech())
        return segment->timestamp;
    // item holds one of two kinds, so when it is not speech the response pointer is non-null here.
    return response()->date;
}

QString SessionRecord::TimelineEntry::id() const
{
    // The prefix keeps ids distinct even if a segment and a response share a UUID.
    if (const auto *segment = speech())
        return QStringLiteral("s-") + Uuid::text(segment->id);
    return QStringLiteral("r-") + Uuid::text(response()->id);
}

QString SessionRecord::transcriptText() const
{
    QStringList texts;
    texts.reserve(transcript.size());
    for (const TranscriptSegment &segment : transcript)
        texts.append(segment.text);
    // An empty transcript gives an empty string; empty segments still add a space between
    // neighbours.
    return texts.join(u' ');
}

bool SessionRecord::transcriptEdited() const
{
    return std::any_of(transcript.cbegin(), transcript.cend(),
                       [](const TranscriptSegment &segment) { return segment.originalText.has_value(); });
}

QList<SessionRecord::TimelineEntry> SessionRecord::timeline() const
{
    // The order is found on plain keys and each entry is built once, in its
    // place: a sort of the variants themselves moves each one several times,
    // and g++ 12 takes those moves for reads of uninitialised memory.
    struct Key {
        Instant time;
        qsizetype index; // speech first, then responses
    };
    // Speech takes indices 0 to transcript.size()-1 and responses follow. With 2 segments and 1
    // response the keys are 0, 1 and 2, and key 2 maps back to responses[0].
    std::vector<Key> keys;
    keys.reserve(size_t(transcript.size() + responses.size()));
    for (qsizetype i = 0; i < transcript.size(); ++i)
        keys.push_back({transcript[i].timestamp, i});
    for (qsizetype i = 0; i < responses.size(); ++i)
        keys.push_back({responses[i].date, transcript.size() + i});
    // Stable: speech was put first, so it stays first on equal times.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return a.time < b.time; });
    QList<TimelineEntry> entries;
    entries.reserve(qsizetype(keys.size()));
    for (const Key &key : keys) {
        // The index alone tells the two lists apart, so no kind flag is stored in Key.
        if (key.index < transcript.size())
            entries.append(TimelineEntry{transcript[key.index]});
        else
            entries.append(TimelineEntry{responses[key.index - transcript.size()]});
    }
    return entries;
}

QString SessionRecord::timestampLabel(Instant instant, const QTimeZone &zone, const QLocale &locale) const
{
    // Both instants are converted to the same zone before their dates are compared. A start at
    // 23:30 and an instant at 00:10 the next day give different dates, so the label takes the
    // dateAndTime form.
    const QDate day = instant.toDateTime().toTimeZone(zone).date();
    const QDate startDay = startedAt.toDateTime().toTimeZone(zone).date();
    if (day == startDay)
        return DateTimeFormat::time(instant, zone, locale);
    return DateTimeFormat::dateAndTime(instant, zone, locale);
}

QString SessionRecord::responseLabel(const StoredResponse &response, const QTimeZone &zone, const QLocale &locale) const
{
    QString label = timestampLabel(response.date, zone, locale);
    // There is no mark while the session is still open. If it ended at t, a response at t+1.0 gets
    // no mark and one at t+1.5 does.
    if (endedAt && response.date > *endedAt + 1.0)
        label += QStringLiteral(" · requested later");
    return label;
}

std::optional<Instant> SessionRecord::lastActivity() const
{
    std::optional<Instant> latest;
    // Both lists are scanned in full, so the result does not depend on their order.
    for (const TranscriptSegment &segment : transcript) {
        if (!latest || segment.timestamp > *latest)
            latest = segment.timestamp;
    }
    for (const StoredResponse &response : responses) {
        if (!latest || response.date > *latest)
            latest = response.date;
    }
    return latest;
}

std::optional<SessionRecord> SessionRecord::recoveringInterruptedSession(Instant now) const
{
    // Only open records are repaired; a closed record is returned as nothing, not as an unchanged
    // copy.
    if (endedAt)
        return std::nullopt;
    SessionRecord repaired = *this;
    const std::optional<Instant> activity = lastActivity();
    const QString pending = Text::trimmed(pendingPartial.value_or(QString()));
    // The partial is added only when it still has text after trimming and differs from the last
    // committed line. That keeps a partial that was already committed before the crash from
    // appearing twice.
    if (!pending.isEmpty() && (transcript.isEmpty() || !Text::equal(transcript.last().text, pending))) {
        // The timestamp falls back from the partial's own start, to the last activity, to `now`.
        const Instant timestamp = pendingPartialStartedAt.value_or(activity.value_or(now));
        repaired.transcript.append(TranscriptSegment{Uuid::fresh(), pending, timestamp, std::nullopt});
    }
    repaired.pendingPartial.reset();
    repaired.pendingPartialStartedAt.reset();
    // activity was taken before the append, so the appended line can be later. With last activity
    // 50 and the partial started at 60, the end is 60; with the partial at 40, the end stays 50.
    Instant end = activity.value_or(now);
    if (!repaired.transcript.isEmpty())
        end = std::max(end, repaired.transcript.last().timestamp);
    repaired.endedAt = end;
    return repaired;
}

bool operator==(const SessionRecord &a, const SessionRecord &b)
{
    // All nine members take part; the optional strings go through ValueHashing::equal rather than
    // plain ==.
    return a.id == b.id && a.startedAt == b.startedAt && a.endedAt == b.endedAt && a.mode == b.mode
           && a.transcript == b.transcript && ValueHashing::equal(a.summary, b.summary) && a.responses == b.responses
           && ValueHashing::equal(a.pendingPartial, b.pendingPartial)
           && a.pendingPartialStartedAt == b.pendingPartialStartedAt;
}

namespace {

size_t hashOptionalInstant(const std::optional<Instant> &instant, size_t seed)
{
    // An absent instant still mixes in a fixed constant, so each optional adds one step whether or
    // not it is set.
    return ValueHashing::combine(seed, instant ? qHash(*instant) : 0x5a5a5a5a);
}

} // namespace

size_t qHash(const SessionRecord &record, size_t seed)
{
    seed = ValueHashing::combine(seed, qHash(record.id));
    seed = ValueHashing::combine(seed, qHash(record.startedAt));
    seed = hashOptionalInstant(record.endedAt, seed);
    seed = ValueHashing::combine(seed, size_t(record.mode));
    // Segments and responses are folded in list order, so reordering either list changes the hash.
    for (const TranscriptSegment &segment : record.transcript)
        seed = qHash(segment, seed);
    seed = ValueHashing::hash(record.summary, seed);
    for (const StoredResponse &response : record.responses)
        seed = qHash(response, seed);
    seed = ValueHashing::hash(record.pendingPartial, seed);
    return hashOptionalInstant(record.pendingPartialStartedAt, seed);
}
