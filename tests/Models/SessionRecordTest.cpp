/*
 * Checks the derived views of SessionRecord. The timeline merges speech and responses by time.
 * transcriptText and transcriptEdited read the transcript, the labels show the day only when it
 * differs from the start day, and responses requested well after the end are marked.
 * recoveringInterruptedSession closes an open record and turns any pending partial text into a
 * last line. The helpers build segments, responses and an open record at a fixed start. shape
 * reduces a timeline to tokens of list kind and index, so each case compares orders in one line.
 */
#include "Core/Text.h"
#include "Core/Uuid.h"
#include "Models/SessionRecord.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// 2026-01-05 10:00:00 UTC.
constexpr double tenOClock = 1767607200;

// Each call takes a fresh id. Since equality compares every member, two lines with the same text
// and time still differ, which shape relies on.
TranscriptSegment line(const QString &text, double at, std::optional<QString> original = std::nullopt)
{
    return TranscriptSegment{Uuid::fresh(), text, Instant::fromSeconds(at), std::move(original)};
}

// Defaults to kind echo with text "answer" and no overText.
StoredResponse response(double at, EscalationKind kind = EscalationKind::echo)
{
    return StoredResponse{Uuid::fresh(), kind, QStringLiteral("answer"), Instant::fromSeconds(at), std::nullopt};
}

// No endedAt is set, so recovery treats the record as interrupted.
SessionRecord openRecord(double startedAt = tenOClock)
{
    SessionRecord record;
    record.id = Uuid::fresh();
    record.startedAt = Instant::fromSeconds(startedAt);
    record.mode = SessionMode::echo;
    return record;
}

// The timeline as "s0", "r1", ...: kind and index in its own list.
QStringList shape(const SessionRecord &record)
{
    // speech() is null for response entries, so the else branch handles responses. std::find
    // returns the first equal element, which is correct only because the fresh ids keep entries
    // distinct.
    QStringList out;
    for (const SessionRecord::TimelineEntry &entry : record.timeline()) {
        if (const auto *segment = entry.speech()) {
            const auto index =
                std::find(record.transcript.begin(), record.transcript.end(), *segment) - record.transcript.begin();
            out.append(QStringLiteral("s%1").arg(index));
        } else {
            const auto index = std::find(record.responses.begin(), record.responses.end(), *entry.response())
                               - record.responses.begin();
            out.append(QStringLiteral("r%1").arg(index));
        }
    }
    return out;
}

} // namespace

TEST(SessionRecordTimeline, OrdersByTimeWithSpeechFirstOnTies)
{
    struct Case {
        const char *name;
        QList<double> segments;
        QList<double> responses;
        QStringList expected;
    };
    // Times are offsets from tenOClock. The timeline sorts by time, not by list position: segments
    // at 9, 2, 5 come out as s1, s2, s0. On a tie, speech comes before responses, and entries with
    // equal times keep their list order.
    const Case cases[] = {
        {"response ties with the last line", {0, 5}, {5}, {"s0", "s1", "r0"}},
        {"response a second earlier", {0, 5}, {4}, {"s0", "r0", "s1"}},
        {"equal timestamps keep list order", {3, 3, 3}, {3, 3}, {"s0", "s1", "s2", "r0", "r1"}},
        {"segments out of time order", {9, 2, 5}, {}, {"s1", "s2", "s0"}},
        {"responses only", {}, {2, 1}, {"r1", "r0"}},
        {"empty", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecord record = openRecord();
        for (double at : c.segments)
            record.transcript.append(line(QStringLiteral("x"), tenOClock + at));
        for (double at : c.responses)
            record.responses.append(response(tenOClock + at));
        EXPECT_EQ(shape(record), c.expected);
    }
}

TEST(SessionRecordTimeline, EntryIdentitiesSeparateSpeechFromResponses)
{
    // One uuid is given to both a segment and a response, to show that the entry ids still differ.
    const QUuid shared = Uuid::fresh();
    SessionRecord record = openRecord();
    record.transcript.append(
        TranscriptSegment{shared, QStringLiteral("x"), Instant::fromSeconds(tenOClock), std::nullopt});
    record.responses.append(StoredResponse{shared, EscalationKind::full, QStringLiteral("y"),
                                           Instant::fromSeconds(tenOClock), std::nullopt});
    const auto timeline = record.timeline();
    ASSERT_EQ(timeline.size(), 2);
    EXPECT_EQ(timeline[0].id(), QStringLiteral("s-") + Uuid::text(shared));
    EXPECT_EQ(timeline[1].id(), QStringLiteral("r-") + Uuid::text(shared));
    // The part after the two-character prefix is the uuid in upper case.
    EXPECT_EQ(timeline[0].id().mid(2), timeline[0].id().mid(2).toUpper());
}

TEST(SessionRecordViews, TranscriptTextJoinsInListOrderAndEditedFollowsCorrections)
{
    SessionRecord record = openRecord();
    EXPECT_EQ(record.transcriptText(), QString());
    EXPECT_FALSE(record.transcriptEdited());
    record.transcript = {line(QStringLiteral("A"), tenOClock + 9), line(QString(), tenOClock + 1),
                         line(QStringLiteral(" B"), tenOClock + 2)};
    // Texts are joined with one space in list order, not time order, and empty or space-led texts
    // are kept: "A" + " " + "" + " " + " B" gives "A   B".
    EXPECT_EQ(record.transcriptText(), QStringLiteral("A   B"));
    EXPECT_FALSE(record.transcriptEdited());
    // An empty originalText still counts as an edit. Only an absent one does not.
    record.transcript[1].originalText = QString();
    EXPECT_TRUE(record.transcriptEdited());
}

TEST(SessionRecordLabels, ShowTheDateOnlyOffTheStartDay)
{
    const QTimeZone utc(0);
    // The record starts ten seconds before midnight UTC, so a few seconds later can fall on the
    // next day.
    const SessionRecord record = openRecord(tenOClock + 14 * 3600 - 10); // 23:59:50
    struct Case {
        const char *name;
        double at;
        QTimeZone zone;
        QString expected;
    };
    // Only the time is shown when the instant falls on the start day in the given zone. Otherwise
    // the date comes first. The US English locale puts a narrow no-break space before AM/PM. With
    // a two-hour offset, both the start and the instant move past midnight, so no date is shown.
    const Case cases[] = {
        {"same day", tenOClock + 14 * 3600 - 5, utc, QString::fromUtf16(u"11:59:55\u202FPM")},
        {"past midnight", tenOClock + 14 * 3600 + 10, utc, QString::fromUtf16(u"Jan 6, 2026, 12:00:10\u202FAM")},
        // Two hours east both instants fall on January 6.
        {"day taken from the zone", tenOClock + 14 * 3600 + 10, QTimeZone(2 * 3600),
         QString::fromUtf16(u"2:00:10\u202FAM")},
        {"days later", tenOClock + 3 * 86400, utc, QString::fromUtf16(u"Jan 8, 2026, 10:00:00\u202FAM")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            record.timestampLabel(Instant::fromSeconds(c.at), c.zone, QLocale(QLocale::English, QLocale::UnitedStates)),
            c.expected);
    }
}

TEST(SessionRecordLabels, MarksResponsesMoreThanASecondAfterTheEnd)
{
    SessionRecord record = openRecord();
    const double end = tenOClock + 60;
    struct Case {
        const char *name;
        std::optional<double> endedAt;
        double responseAt;
        bool later;
    };
    // The mark needs strictly more than one second after endedAt: +1.0 is not marked, +1.001 is. A
    // record without endedAt never marks a response.
    const Case cases[] = {
        {"exactly one second after", end, end + 1.0, false},
        {"just over one second after", end, end + 1.001, true},
        {"before the end", end, end - 30, false},
        {"days after", end, end + 3 * 86400, true},
        {"still running", std::nullopt, end + 3600, false},
    };
    const QString suffix = QStringLiteral(" · requested later");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The record is shared across cases, so endedAt is set again each time.
        record.endedAt = c.endedAt ? std::optional(Instant::fromSeconds(*c.endedAt)) : std::nullopt;
        const StoredResponse r = response(c.responseAt);
        const QString label = record.responseLabel(r);
        EXPECT_EQ(label.endsWith(suffix), c.later);
        // Whether or not the suffix is added, the label begins with the plain timestamp label.
        EXPECT_TRUE(label.startsWith(record.timestampLabel(r.date)));
    }
}

TEST(SessionRecordRecovery, ClosedRecordsAreLeftAlone)
{
    SessionRecord record = openRecord();
    record.endedAt = Instant::fromSeconds(tenOClock + 10);
    record.pendingPartial = QStringLiteral("words");
    // A record that already has endedAt is not recovered, even with pending text left over.
    EXPECT_FALSE(record.recoveringInterruptedSession(Instant::fromSeconds(tenOClock + 99)).has_value());
}

TEST(SessionRecordRecovery, PendingTextBecomesTheLastLineAndTheEndIsTheLastActivity)
{
    const double now = tenOClock + 1000;
    struct Case {
        const char *name;
        QList<double> segments; // texts "line0", "line1", ...
        QList<double> responses;
        std::optional<QString> pending;
        std::optional<double> pendingAt;
        // Expected:
        std::optional<double> newLineAt; // a line with the trimmed pending text
        double endedAt;
    };
    // Times are offsets from tenOClock. The pending text is trimmed. It is dropped when blank or
    // when it equals the last line, but kept when it repeats an earlier line. The new line takes
    // the pending start time. Without a start time, it takes the latest activity, and without any
    // activity it takes now. endedAt is the latest of all line and response times, e.g. a line at
    // +6 and a response at +8 give +8. Only a record with no lines and no responses ends at now,
    // even when its single pending line is dated earlier.
    const Case cases[] = {
        {"no pending text, response last", {1, 2}, {3}, std::nullopt, std::nullopt, std::nullopt, tenOClock + 3},
        {"blank pending text", {1}, {}, QStringLiteral(" \n\t"), 5.0, std::nullopt, tenOClock + 1},
        {"pending repeats the last line", {1, 2}, {}, QStringLiteral("  line1\n"), 9.0, std::nullopt, tenOClock + 2},
        {"pending repeats an earlier line", {1, 2}, {}, QStringLiteral("line0"), 9.0, tenOClock + 9, tenOClock + 9},
        {"new line with its start", {1}, {4}, QStringLiteral(" more "), 6.0, tenOClock + 6, tenOClock + 6},
        {"new line before the last response", {1}, {8}, QStringLiteral("more"), 6.0, tenOClock + 6, tenOClock + 8},
        {"new line without a start ties with the last activity",
         {1},
         {4},
         QStringLiteral("more"),
         std::nullopt,
         tenOClock + 4,
         tenOClock + 4},
        {"empty record", {}, {}, std::nullopt, std::nullopt, std::nullopt, now},
        {"only pending text, dated earlier", {}, {}, QStringLiteral("more"), 7.0, tenOClock + 7, now},
        {"only pending text, undated", {}, {}, QStringLiteral("more"), std::nullopt, now, now},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecord record = openRecord();
        // A summary is set to show that recovery carries it over unchanged.
        record.summary = QStringLiteral("kept");
        for (qsizetype i = 0; i < c.segments.size(); ++i)
            record.transcript.append(line(QStringLiteral("line%1").arg(i), tenOClock + c.segments[i]));
        for (double at : c.responses)
            record.responses.append(response(tenOClock + at));
        record.pendingPartial = c.pending;
        if (c.pendingAt)
            record.pendingPartialStartedAt = Instant::fromSeconds(tenOClock + *c.pendingAt);

        const auto repaired = record.recoveringInterruptedSession(Instant::fromSeconds(now));
        ASSERT_TRUE(repaired.has_value());
        EXPECT_EQ(repaired->endedAt, Instant::fromSeconds(c.endedAt));
        EXPECT_FALSE(repaired->pendingPartial || repaired->pendingPartialStartedAt);
        EXPECT_EQ(repaired->id, record.id);
        EXPECT_EQ(repaired->startedAt, record.startedAt);
        EXPECT_EQ(repaired->summary, record.summary);
        EXPECT_EQ(repaired->responses, record.responses);
        // Existing segments stay in place as a prefix. Any new line is appended at the end.
        EXPECT_EQ(repaired->transcript.mid(0, record.transcript.size()), record.transcript);
        if (c.newLineAt) {
            ASSERT_EQ(repaired->transcript.size(), record.transcript.size() + 1);
            const TranscriptSegment &added = repaired->transcript.last();
            EXPECT_EQ(added.text, Text::trimmed(*c.pending));
            EXPECT_EQ(added.timestamp, Instant::fromSeconds(*c.newLineAt));
            EXPECT_FALSE(added.originalText.has_value());
            // The added line gets its own non-null id.
            EXPECT_FALSE(added.id.isNull());
        } else {
            EXPECT_EQ(repaired->transcript, record.transcript);
        }
        // The original is untouched.
        EXPECT_FALSE(record.endedAt.has_value());
    }
}

TEST(SessionRecordRecovery, AnUndatedPendingLineTyingWithAResponseIsShownFirst)
{
    SessionRecord record = openRecord();
    record.responses.append(response(tenOClock + 4));
    record.pendingPartial = QStringLiteral("more");
    // The undated pending line takes the response's time (+4). Because of the tie rule, it is
    // listed before the response even though it was added last.
    const auto repaired = record.recoveringInterruptedSession(Instant::fromSeconds(tenOClock + 100));
    ASSERT_TRUE(repaired.has_value());
    EXPECT_EQ(shape(*repaired), (QStringList{"s0", "r0"}));
}
