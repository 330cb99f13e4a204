#pragma once

#include "Core/Uuid.h"
#include "Models/SessionRecord.h"

#include <QStringList>

// Session records for storage tests.
namespace RecordFixtures {

inline TranscriptSegment segment(const QString &text, double seconds)
{
    return TranscriptSegment{Uuid::fresh(), text, Instant::fromSeconds(seconds), std::nullopt};
}

inline StoredResponse response(EscalationKind kind, const QString &text, double seconds)
{
    return StoredResponse{Uuid::fresh(), kind, text, Instant::fromSeconds(seconds), std::nullopt};
}

// An ended session whose transcript holds one segment per text, a second apart.
inline SessionRecord session(double startedAt, const QStringList &lines = {}, SessionMode mode = SessionMode::silent)
{
    SessionRecord record;
    record.id = Uuid::fresh();
    record.startedAt = Instant::fromSeconds(startedAt);
    record.mode = mode;
    for (qsizetype i = 0; i < lines.size(); ++i)
        record.transcript << segment(lines.at(i), startedAt + double(i) + 1);
    record.endedAt = Instant::fromSeconds(startedAt + double(lines.size()) + 1);
    return record;
}

} // namespace RecordFixtures
