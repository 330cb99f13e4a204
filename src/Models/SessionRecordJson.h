#pragma once

#include "Models/SessionRecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The JSON form of session records, segments and responses: keys are the
// member names, identifiers upper-case UUID text, modes and kinds their
// string values, optional members written only when present. The date form
// is the caller's choice (legacy session files use ISO 8601).
class SessionRecordJson {
public:
    enum class DateForm {
        iso8601, // text such as "2026-01-05T10:00:00.250Z"
        secondsSince1970, // a JSON number
    };

    explicit SessionRecordJson(DateForm dateForm)
        : m_dateForm(dateForm)
    {
    }

    // Compact JSON with the keys in declaration order; a record without
    // segments or responses still writes empty arrays.
    QByteArray write(const SessionRecord &record) const;
    QByteArray write(const TranscriptSegment &segment) const;
    QByteArray write(const StoredResponse &response) const;

    // A record reads as a whole or not at all: a missing or null required
    // key, a wrong JSON type, a bad identifier, mode or kind, or any element
    // that fails gives nothing and, when `error` is given, says why.
    std::optional<SessionRecord> readRecord(const QByteArray &json, QString *error = nullptr) const;
    std::optional<SessionRecord> readRecord(const QJsonValue &value, QString *error = nullptr) const;
    std::optional<TranscriptSegment> readSegment(const QJsonValue &value, QString *error = nullptr) const;
    std::optional<StoredResponse> readResponse(const QJsonValue &value, QString *error = nullptr) const;

private:
    DateForm m_dateForm;
};
