#pragma once

#include "Core/Instant.h"
#include "Models/SessionMode.h"
#include "Models/StoredResponse.h"
#include "Models/TranscriptSegment.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>
#include <variant>

// One session as stored and exchanged.
struct SessionRecord {
    QUuid id;
    Instant startedAt;
    // Absent while the session runs, and after a crash until it is repaired.
    std::optional<Instant> endedAt;
    SessionMode mode = SessionMode::silent;
    // In the order the segments were committed.
    QList<TranscriptSegment> transcript;
    std::optional<QString> summary;
    // In the order the responses were recorded.
    QList<StoredResponse> responses;
    // The utterance still in progress at the controller's last checkpoint.
    std::optional<QString> pendingPartial;
    std::optional<Instant> pendingPartialStartedAt;

    // One line of the timeline: a speech segment or a response.
    struct TimelineEntry {
        std::variant<TranscriptSegment, StoredResponse> item;

        // Null when the entry is of the other kind.
        const TranscriptSegment *speech() const { return std::get_if<TranscriptSegment>(&item); }
        const StoredResponse *response() const { return std::get_if<StoredResponse>(&item); }
        // The segment's timestamp or the response's date.
        Instant time() const;
        // "s-" or "r-" followed by the item's upper-case UUID.
        QString id() const;
    };

    // Every segment's text in transcript order, joined with single spaces;
    // nothing trimmed or skipped.
    QString transcriptText() const;
    // True when any line carries a user's correction.
    bool transcriptEdited() const;
    // Speech and responses ordered by time; on equal times speech comes
    // first and each list keeps its own order.
    QList<TimelineEntry> timeline() const;

    // The time of day alone when `instant` falls on the start day in `zone`,
    // otherwise the abbreviated date and the time.
    QString timestampLabel(Instant instant, const QTimeZone &zone = QTimeZone::systemTimeZone(),
                           const QLocale &locale = QLocale()) const;
    // The response's time label, with " · requested later" when it came more
    // than a second after the session ended.
    QString responseLabel(const StoredResponse &response, const QTimeZone &zone = QTimeZone::systemTimeZone(),
                          const QLocale &locale = QLocale()) const;

    // A closed copy of a record that a crash left open (its pending text
    // becomes the last line, the end time is the last activity), or nothing
    // when the record was already closed.
    std::optional<SessionRecord> recoveringInterruptedSession(Instant now) const;

    friend bool operator==(const SessionRecord &a, const SessionRecord &b);

private:
    // The latest segment timestamp or response date; absent when there are none.
    std::optional<Instant> lastActivity() const;
};

size_t qHash(const SessionRecord &record, size_t seed = 0);
