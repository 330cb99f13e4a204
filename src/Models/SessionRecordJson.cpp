/*
 * Writes session records, segments and responses as compact JSON built by hand, so the keys keep
 * the member order. It reads them back through QJsonDocument with Reader, which checks one key at
 * a time and stops at the first failure. Errors read "what: reason"; failures in list elements are
 * nested under the key and index. The DateForm given at construction governs both directions,
 * through encodeInstant when writing and Reader::instant when reading, so data written in one form
 * fails type checks in the other.
 */
#include "Models/SessionRecordJson.h"

#include "Core/Uuid.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// QJsonObject sorts its keys; records are written by hand to keep the
// declaration order of their members.
class OrderedObject {
public:
    void add(const char *key, const QByteArray &encodedValue)
    {
        // The first key opens the brace and each later key is preceded by a comma. The key is
        // copied without escaping, so it must be a plain literal.
        m_out += m_out.isEmpty() ? '{' : ',';
        m_out += '"';
        m_out += key;
        m_out += "\":";
        m_out += encodedValue;
    }
    // With no keys added this gives "{}". After add("a","1") and add("b","2") it gives
    // {"a":1,"b":2}. m_out is left unchanged.
    QByteArray finish() { return m_out.isEmpty() ? QByteArray("{}") : m_out + '}'; }

private:
    QByteArray m_out;
};

QByteArray encodeString(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    // The loop works on UTF-8 bytes. Bytes of multi-byte characters are 0x80 or above once cast to
    // unsigned, so they pass through as they are.
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

// The elements are already encoded JSON and are joined as they are; an empty list gives "[]".
QByteArray encodeArray(const QList<QByteArray> &elements)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out += ',';
        out += elements.at(i);
    }
    return out + ']';
}

// Reading: each step sets `error` and returns false on the first failure.
class Reader {
public:
    // error may be null, and fail() then only returns false; m_what is the prefix of every
    // message.
    Reader(const QJsonObject &object, const QString &what, SessionRecordJson::DateForm dateForm, QString *error)
        : m_object(object)
        , m_what(what)
        , m_dateForm(dateForm)
        , m_error(error)
    {
    }

    // A required key: missing and null both fail.
    bool has(const char *key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return fail(QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
        return true;
    }
    // An optional key: missing and null both read as absent.
    bool present(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        return !value.isUndefined() && !value.isNull();
    }

    bool text(const char *key, QString &out)
    {
        // has() runs first, so a missing or null key reports "missing" while a number or other
        // type reports "wrong type".
        if (!has(key))
            return false;
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isString())
            return wrongType(key);
        out = value.toString();
        return true;
    }
    bool optionalText(const char *key, std::optional<QString> &out)
    {
        // When the key is absent, out is left as it was; the readers start it as nullopt.
        if (!present(key))
            return true;
        QString value;
        if (!text(key, value))
            return false;
        out = value;
        return true;
    }
    bool identifier(const char *key, QUuid &out)
    {
        QString value;
        if (!text(key, value))
            return false;
        // Checked after text(), so a non-string id fails as a wrong type and a malformed one as
        // "not a UUID".
        const auto uuid = Uuid::parse(value);
        if (!uuid)
            return fail(QStringLiteral("\"%1\" is not a UUID").arg(QLatin1String(key)));
        out = *uuid;
        return true;
    }
    bool instant(const char *key, Instant &out)
    {
        if (!has(key))
            return false;
        const QJsonValue value = m_object.value(QLatin1String(key));
        // In seconds form only a JSON number is accepted, so an ISO string fails as a wrong type.
        // In ISO form a number fails the same way.
        if (m_dateForm == SessionRecordJson::DateForm::secondsSince1970) {
            if (!value.isDouble())
                return wrongType(key);
            out = Instant::fromSeconds(value.toDouble());
            return true;
        }
        if (!value.isString())
            return wrongType(key);
        // A string that Qt::ISODateWithMs cannot parse yields an invalid QDateTime, which is
        // reported separately from a wrong type.
        const QDateTime dateTime = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!dateTime.isValid())
            return fail(QStringLiteral("\"%1\" is not an ISO 8601 date").arg(QLatin1String(key)));
        out = Instant::fromDateTime(dateTime);
        return true;
    }
    bool optionalInstant(const char *key, std::optional<Instant> &out)
    {
        if (!present(key))
            return true;
        Instant value;
        if (!instant(key, value))
            return false;
        out = value;
        return true;
    }
    // A list that reads as empty when missing or null.
    template <typename T, typename ReadElement> bool list(const char *key, QList<T> &out, ReadElement readElement)
    {
        if (!present(key))
            return true;
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isArray())
            return wrongType(key);
        const QJsonArray array = value.toArray();
        // Each element gets its own error string, which the outer fail() nests. A segment at index
        // 2 without "text" reports: session record: "transcript"[2]: segment: missing "text".
        // Elements read before a failure stay in out, and the caller then discards the whole
        // record.
        for (qsizetype i = 0; i < array.size(); ++i) {
            QString elementError;
            std::optional<T> element = readElement(array.at(i), &elementError);
            if (!element)
                return fail(QStringLiteral("\"%1\"[%2]: %3").arg(QLatin1String(key)).arg(i).arg(elementError));
            out.append(std::move(*element));
        }
        return true;
    }

    bool fail(const QString &reason)
    {
        // fail() always returns false, so every step can end with `return fail(...)`.
        if (m_error)
            *m_error = m_what + QStringLiteral(": ") + reason;
        return false;
    }

private:
    bool wrongType(const char *key)
    {
        return fail(QStringLiteral("\"%1\" has the wrong type").arg(QLatin1String(key)));
    }

    QJsonObject m_object;
    QString m_what;
    SessionRecordJson::DateForm m_dateForm;
    QString *m_error;
};

bool isObject(const QJsonValue &value, const QString &what, QString *error)
{
    if (value.isObject())
        return true;
    // Used before a Reader is built so that arrays, strings and undefined values fail with one
    // message.
    if (error)
        *error = what + QStringLiteral(": not a JSON object");
    return false;
}

} // namespace

namespace {

QByteArray encodeInstant(Instant instant, SessionRecordJson::DateForm form)
{
    // The shortest form that reads back to the same double, for example 1.5 rather than 1.50000.
    if (form == SessionRecordJson::DateForm::secondsSince1970)
        return QByteArray::number(instant.secondsSince1970, 'g', QLocale::FloatingPointShortest);
    return encodeString(instant.toDateTime().toString(Qt::ISODateWithMs));
}

} // namespace

QByteArray SessionRecordJson::write(const TranscriptSegment &segment) const
{
    OrderedObject object;
    object.add("id", encodeString(Uuid::text(segment.id)));
    object.add("text", encodeString(segment.text));
    object.add("timestamp", encodeInstant(segment.timestamp, m_dateForm));
    // Written only when set, so optionalText reads its absence back as nullopt.
    if (segment.originalText)
        object.add("originalText", encodeString(*segment.originalText));
    return object.finish();
}

QByteArray SessionRecordJson::write(const StoredResponse &response) const
{
    OrderedObject object;
    object.add("id", encodeString(Uuid::text(response.id)));
    object.add("kind", encodeString(toString(response.kind)));
    object.add("text", encodeString(response.text));
    object.add("date", encodeInstant(response.date, m_dateForm));
    // As with originalText, absence of overText is kept through a round trip.
    if (response.overText)
        object.add("overText", encodeString(*response.overText));
    return object.finish();
}

QByteArray SessionRecordJson::write(const SessionRecord &record) const
{
    // The elements are encoded first and then spliced in as raw JSON by encodeArray.
    QList<QByteArray> segments;
    for (const TranscriptSegment &segment : record.transcript)
        segments.append(write(segment));
    QList<QByteArray> responses;
    for (const StoredResponse &response : record.responses)
        responses.append(write(response));

    OrderedObject object;
    object.add("id", encodeString(Uuid::text(record.id)));
    object.add("startedAt", encodeInstant(record.startedAt, m_dateForm));
    if (record.endedAt)
        object.add("endedAt", encodeInstant(*record.endedAt, m_dateForm));
    object.add("mode", encodeString(toString(record.mode)));
    // The arrays are written even when empty, while the optional members below are left out when
    // absent.
    object.add("transcript", encodeArray(segments));
    if (record.summary)
        object.add("summary", encodeString(*record.summary));
    object.add("responses", encodeArray(responses));
    if (record.pendingPartial)
        object.add("pendingPartial", encodeString(*record.pendingPartial));
    if (record.pendingPartialStartedAt)
        object.add("pendingPartialStartedAt", encodeInstant(*record.pendingPartialStartedAt, m_dateForm));
    return object.finish();
}

std::optional<SessionRecord> SessionRecordJson::readRecord(const QByteArray &json, QString *error) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A syntax error is reported with the parser's message and stops here, before any key is
    // checked.
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("session record: ") + parseError.errorString();
        return std::nullopt;
    }
    // A valid document that is not an object, such as an array, becomes an undefined value, which
    // the other overload reports as not a JSON object.
    return readRecord(document.isObject() ? QJsonValue(document.object()) : QJsonValue(), error);
}

std::optional<SessionRecord> SessionRecordJson::readRecord(const QJsonValue &value, QString *error) const
{
    const QString what = QStringLiteral("session record");
    if (!isObject(value, what, error))
        return std::nullopt;
    Reader reader(value.toObject(), what, m_dateForm, error);
    SessionRecord record;
    QString mode;
    // These lambdas adapt the member readers to the element signature that Reader::list expects,
    // keeping this object's date form.
    const auto readSegmentElement = [this](const QJsonValue &element, QString *elementError) {
        return readSegment(element, elementError);
    };
    const auto readResponseElement = [this](const QJsonValue &element, QString *elementError) {
        return readResponse(element, elementError);
    };
    // Keys in the documented order; the first failure ends the reading.
    if (!reader.identifier("id", record.id) || !reader.instant("startedAt", record.startedAt)
        || !reader.optionalInstant("endedAt", record.endedAt) || !reader.text("mode", mode))
        return std::nullopt;
    // The mode must match a stored form exactly, including letter case.
    const auto parsedMode = sessionModeFromString(mode);
    if (!parsedMode) {
        reader.fail(QStringLiteral("unknown mode"));
        return std::nullopt;
    }
    record.mode = *parsedMode;
    // A missing or null transcript or responses list reads as empty instead of failing.
    if (!reader.list("transcript", record.transcript, readSegmentElement)
        || !reader.optionalText("summary", record.summary)
        || !reader.list("responses", record.responses, readResponseElement)
        || !reader.optionalText("pendingPartial", record.pendingPartial)
        || !reader.optionalInstant("pendingPartialStartedAt", record.pendingPartialStartedAt))
        return std::nullopt;
    return record;
}

std::optional<TranscriptSegment> SessionRecordJson::readSegment(const QJsonValue &value, QString *error) const
{
    const QString what = QStringLiteral("segment");
    if (!isObject(value, what, error))
        return std::nullopt;
    Reader reader(value.toObject(), what, m_dateForm, error);
    TranscriptSegment segment;
    // The keys are read in order, so only the first bad key is reported.
    if (!reader.identifier("id", segment.id) || !reader.text("text", segment.text)
        || !reader.instant("timestamp", segment.timestamp)
        || !reader.optionalText("originalText", segment.originalText))
        return std::nullopt;
    return segment;
}

std::optional<StoredResponse> SessionRecordJson::readResponse(const QJsonValue &value, QString *error) const
{
    const QString what = QStringLiteral("response");
    if (!isObject(value, what, error))
        return std::nullopt;
    Reader reader(value.toObject(), what, m_dateForm, error);
    StoredResponse response;
    QString kind;
    if (!reader.identifier("id", response.id) || !reader.text("kind", kind))
        return std::nullopt;
    // The kind is checked before "text", so an unknown kind is reported even when the text is also
    // missing.
    const auto parsedKind = escalationKindFromString(kind);
    if (!parsedKind) {
        reader.fail(QStringLiteral("unknown kind"));
        return std::nullopt;
    }
    response.kind = *parsedKind;
    if (!reader.text("text", response.text) || !reader.instant("date", response.date)
        || !reader.optionalText("overText", response.overText))
        return std::nullopt;
    return response;
}
