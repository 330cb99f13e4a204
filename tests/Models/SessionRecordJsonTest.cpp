/*
 * Checks the JSON codec for session records in both directions. Reading needs only id, startedAt
 * and mode, treats null and missing optionals alike, ignores unknown keys, and refuses the whole
 * record when any one field is malformed, setting an error text. Writing puts keys in a fixed
 * order, leaves out absent optionals, and always writes the transcript and responses arrays. Dates
 * are written as numeric seconds or ISO 8601 text, depending on the DateForm given to the
 * constructor. The helpers build a fully populated record and small JSON fragments, which the case
 * tables splice into one base object.
 */
#include "Core/Uuid.h"
#include "Models/SessionRecordJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QString recordID = QStringLiteral("6F2C9A1E-3B4D-4E5F-8A6B-7C8D9E0F1A2B");
const QString segmentID = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString responseID = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

// Fills every member so that a round trip exercises the hard parts: quotes, a newline and a tab
// inside text, a character outside the Basic Multilingual Plane, an empty response text, and times
// with fractions of a second. Each list holds two entries. The first has a fixed id, which the
// write test keeps after resize(1). The second has a fresh id and no optional text.
SessionRecord fullRecord()
{
    SessionRecord record;
    record.id = *Uuid::parse(recordID);
    record.startedAt = Instant::fromSeconds(1767607200.25);
    record.endedAt = Instant::fromSeconds(1767607300.5);
    record.mode = SessionMode::fullAssistant;
    record.transcript = {
        {*Uuid::parse(segmentID), QStringLiteral("said \"this\"\n\tand that"), Instant::fromSeconds(1767607201.125),
         QStringLiteral("sad this")},
        {Uuid::fresh(), QString::fromUtf16(u"caf\u00E9 \U0001F600"), Instant::fromSeconds(1767607202), std::nullopt},
    };
    record.summary = QStringLiteral("A summary");
    record.responses = {
        {*Uuid::parse(responseID), EscalationKind::summary, QStringLiteral("answer"),
         Instant::fromSeconds(1767607250.75), QStringLiteral("said this")},
        {Uuid::fresh(), EscalationKind::full, QString(), Instant::fromSeconds(1767607260), std::nullopt},
    };
    record.pendingPartial = QStringLiteral("and then");
    record.pendingPartialStartedAt = Instant::fromSeconds(1767607290.5);
    return record;
}

// Builds the smallest record a reader accepts (id, whole-second startedAt, mode echo) and inserts
// extraKeys just before the closing brace. When extraKeys is not empty it must begin with a comma,
// or the result is not JSON.
QByteArray object(const QString &extraKeys)
{
    return (QStringLiteral("{\"id\":\"%1\",\"startedAt\":1767607200,\"mode\":\"echo\"").arg(recordID) + extraKeys
            + QStringLiteral("}"))
        .toUtf8();
}

// A segment with only its required keys. The id can be overridden so that one case can pass the
// lower-case form.
QString segmentJson(const QString &id = segmentID)
{
    return QStringLiteral("{\"id\":\"%1\",\"text\":\"hello\",\"timestamp\":1767607201}").arg(id);
}

// The kind is inserted verbatim, so cases can pass both valid and wrongly cased kinds.
QString responseJson(const QString &kind)
{
    return QStringLiteral("{\"id\":\"%1\",\"kind\":\"%2\",\"text\":\"t\",\"date\":1767607202}").arg(responseID, kind);
}

} // namespace

TEST(SessionRecordJson, ReadsMinimalAndTolerantRecords)
{
    const SessionRecordJson json(SessionRecordJson::DateForm::secondsSince1970);
    struct Case {
        const char *name;
        QByteArray json;
        qsizetype segments;
        qsizetype responses;
    };
    // Every case is built on the same base object, so the checks after the loop (id, start, mode,
    // no optionals) apply to each one. Only the list sizes differ from case to case.
    const Case cases[] = {
        {"only the required keys", object(QString()), 0, 0},
        {"null lists and optionals",
         object(QStringLiteral(",\"endedAt\":null,\"transcript\":null,\"summary\":null,\"responses\":null,"
                               "\"pendingPartial\":null,\"pendingPartialStartedAt\":null")),
         0, 0},
        {"unknown keys ignored", object(QStringLiteral(",\"colour\":\"blue\",\"transcript\":[") + segmentJson() + "]"),
         1, 0},
        {"lower-case identifiers", object(QStringLiteral(",\"transcript\":[") + segmentJson(segmentID.toLower()) + "]"),
         1, 0},
        {"null originalText",
         object(QStringLiteral(",\"transcript\":[{\"id\":\"%1\",\"text\":\"a\",\"timestamp\":1,\"originalText\":null}]")
                    .arg(segmentID)),
         1, 0},
        {"every kind",
         object(QStringLiteral(",\"responses\":[%1,%2,%3]")
                    .arg(responseJson("echo"), responseJson("full"), responseJson("summary"))),
         0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto record = json.readRecord(c.json, &error);
        ASSERT_TRUE(record.has_value()) << error.toStdString();
        EXPECT_EQ(Uuid::text(record->id), recordID);
        EXPECT_EQ(record->startedAt, Instant::fromSeconds(1767607200));
        EXPECT_EQ(record->mode, SessionMode::echo);
        EXPECT_EQ(record->transcript.size(), c.segments);
        EXPECT_EQ(record->responses.size(), c.responses);
        // Absent and explicit null both read as an empty optional.
        EXPECT_FALSE(record->endedAt || record->summary || record->pendingPartial || record->pendingPartialStartedAt);
        // A missing or null originalText must not turn into an empty string, because an empty
        // string would mark the segment as corrected.
        for (const TranscriptSegment &segment : record->transcript)
            EXPECT_FALSE(segment.originalText.has_value());
    }
}

// A single bad field, even one nested in the second response or in a segment, makes the whole read
// fail. No partial record comes back.
TEST(SessionRecordJson, FailsAsAWhole)
{
    const SessionRecordJson json(SessionRecordJson::DateForm::secondsSince1970);
    const QString idAndStart = QStringLiteral("{\"id\":\"%1\",\"startedAt\":1767607200").arg(recordID);
    struct Case {
        const char *name;
        QByteArray json;
    };
    // "date as text in the numeric form" pairs with the last check of the ISO test: each DateForm
    // accepts only its own representation.
    const Case cases[] = {
        {"missing mode", (idAndStart + "}").toUtf8()},
        {"null mode", (idAndStart + ",\"mode\":null}").toUtf8()},
        {"capitalised mode", (idAndStart + ",\"mode\":\"Echo\"}").toUtf8()},
        {"unknown mode", (idAndStart + ",\"mode\":\"loud\"}").toUtf8()},
        {"missing id", QByteArray("{\"startedAt\":1,\"mode\":\"echo\"}")},
        {"id not a UUID", QByteArray("{\"id\":\"session-1\",\"startedAt\":1,\"mode\":\"echo\"}")},
        {"id as a number", QByteArray("{\"id\":7,\"startedAt\":1,\"mode\":\"echo\"}")},
        {"null startedAt",
         QStringLiteral("{\"id\":\"%1\",\"startedAt\":null,\"mode\":\"echo\"}").arg(recordID).toUtf8()},
        {"date as text in the numeric form",
         QStringLiteral("{\"id\":\"%1\",\"startedAt\":\"2026-01-05T10:00:00Z\",\"mode\":\"echo\"}")
             .arg(recordID)
             .toUtf8()},
        {"bad second response kind",
         object(QStringLiteral(",\"responses\":[%1,%2]").arg(responseJson("echo"), responseJson("Full")))},
        {"segment without text",
         object(QStringLiteral(",\"transcript\":[{\"id\":\"%1\",\"timestamp\":1}]").arg(segmentID))},
        {"transcript not an array", object(QStringLiteral(",\"transcript\":{}"))},
        {"summary as a number", object(QStringLiteral(",\"summary\":3"))},
        {"pendingPartialStartedAt as text", object(QStringLiteral(",\"pendingPartialStartedAt\":\"soon\""))},
        {"not an object", QByteArray("[]")},
        {"not JSON", QByteArray("{\"id\":")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(json.readRecord(c.json, &error).has_value());
        // Every failure must also explain itself through the error out-parameter.
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(SessionRecordJson, WritesKeysInOrderWithoutNullsAndAlwaysWithLists)
{
    // A record with no optionals: the output still contains empty transcript and responses arrays,
    // and startedAt keeps its .5 fraction as a JSON number.
    SessionRecord bare;
    bare.id = *Uuid::parse(recordID);
    bare.startedAt = Instant::fromSeconds(1767607200.5);
    bare.mode = SessionMode::fullAssistant;
    EXPECT_EQ(SessionRecordJson(SessionRecordJson::DateForm::secondsSince1970).write(bare),
              QStringLiteral("{\"id\":\"%1\",\"startedAt\":1767607200.5,\"mode\":\"fullAssistant\","
                             "\"transcript\":[],\"responses\":[]}")
                  .arg(recordID)
                  .toUtf8());

    SessionRecord full = fullRecord();
    // Keeps only the fixed-id first entries, so the expected text can name their ids.
    full.transcript.resize(1);
    full.responses.resize(1);
    // In ISO form a fraction is written as three millisecond digits with a Z suffix, so 0.25 s
    // becomes .250. endedAt follows startedAt, summary sits between transcript and responses, and
    // the pending keys come last. Quotes, newline and tab are escaped as \" \n \t.
    EXPECT_EQ(
        SessionRecordJson(SessionRecordJson::DateForm::iso8601).write(full),
        QStringLiteral("{\"id\":\"%1\",\"startedAt\":\"2026-01-05T10:00:00.250Z\","
                       "\"endedAt\":\"2026-01-05T10:01:40.500Z\",\"mode\":\"fullAssistant\","
                       "\"transcript\":[{\"id\":\"%2\",\"text\":\"said \\\"this\\\"\\n\\tand that\","
                       "\"timestamp\":\"2026-01-05T10:00:01.125Z\",\"originalText\":\"sad this\"}],"
                       "\"summary\":\"A summary\","
                       "\"responses\":[{\"id\":\"%3\",\"kind\":\"summary\",\"text\":\"answer\","
                       "\"date\":\"2026-01-05T10:00:50.750Z\",\"overText\":\"said this\"}],"
                       "\"pendingPartial\":\"and then\",\"pendingPartialStartedAt\":\"2026-01-05T10:01:30.500Z\"}")
            .arg(recordID, segmentID, responseID)
            .toUtf8());
}

TEST(SessionRecordJson, RoundTripsEveryMemberInBothDateForms)
{
    for (const auto form : {SessionRecordJson::DateForm::secondsSince1970, SessionRecordJson::DateForm::iso8601}) {
        SCOPED_TRACE(int(form));
        const SessionRecordJson json(form);
        const SessionRecord record = fullRecord();
        const QByteArray written = json.write(record);
        // The output must parse as JSON on its own, independently of the reader under test.
        EXPECT_FALSE(QJsonDocument::fromJson(written).isNull());
        QString error;
        const auto read = json.readRecord(written, &error);
        ASSERT_TRUE(read.has_value()) << error.toStdString();
        // Equality covers every member, including the fresh ids, the surrogate pair and the
        // fractional seconds.
        EXPECT_EQ(*read, record);
    }
}

// Whole seconds, milliseconds and numeric offsets are all accepted. For the offset case, 12:00 at
// +02:00 is 10:00 UTC, the same instant as the first case: 1767607200 seconds.
TEST(SessionRecordJson, ReadsLegacyIsoDatesWithAndWithoutFractionsOrOffsets)
{
    const SessionRecordJson json(SessionRecordJson::DateForm::iso8601);
    struct Case {
        const char *text;
        double seconds;
    };
    const Case cases[] = {
        {"2026-01-05T10:00:00Z", 1767607200},
        {"2026-01-05T10:00:00.250Z", 1767607200.25},
        {"2026-01-05T12:00:00+02:00", 1767607200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto record = json.readRecord(QStringLiteral("{\"id\":\"%1\",\"startedAt\":\"%2\",\"mode\":\"silent\"}")
                                                .arg(recordID, QLatin1String(c.text))
                                                .toUtf8());
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->startedAt, Instant::fromSeconds(c.seconds));
    }
    // Free text that is not a timestamp is refused.
    EXPECT_FALSE(json.readRecord(
        QStringLiteral("{\"id\":\"%1\",\"startedAt\":\"yesterday\",\"mode\":\"silent\"}").arg(recordID).toUtf8()));
    // The ISO reader refuses a numeric date, mirroring the numeric reader refusing text.
    EXPECT_FALSE(json.readRecord(
        QStringLiteral("{\"id\":\"%1\",\"startedAt\":1767607200,\"mode\":\"silent\"}").arg(recordID).toUtf8()));
}
