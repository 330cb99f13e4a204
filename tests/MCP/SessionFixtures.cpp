/*
 * Builds closed test sessions: each line becomes a freshly identified segment 60 s after the
 * previous one, and the session ends 60 s after the last, so two lines give segments at +0 and +60
 * and an end at +120.
 */
#include "SessionFixtures.h"

#include "Core/Uuid.h"

namespace SessionFixtures {

SessionRecord session(const QString &id, double startedAt, SessionMode mode, const QStringList &lines)
{
    SessionRecord record;
    record.id = *Uuid::parse(id);
    record.startedAt = Instant::fromSeconds(startedAt);
    record.mode = mode;
    for (qsizetype i = 0; i < lines.size(); ++i)
        record.transcript.append(TranscriptSegment{Uuid::fresh(), lines[i], record.startedAt + 60.0 * double(i), {}});
    record.endedAt = record.startedAt + 60.0 * double(lines.size());
    return record;
}

} // namespace SessionFixtures
