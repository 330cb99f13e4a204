/*
 * Checks the Markdown that SessionExport renders for a SessionRecord: header bullets, an optional
 * summary, then a session section that merges transcript lines and responses in time order. The
 * helpers below place the record and each entry at fixed offsets from one start instant, so every
 * expected string can be written out in full. The strings hold only under the zone and locale
 * noted beside start, including the narrow no-break space (U+202F) that comes before AM or PM.
 */
#include "Core/Uuid.h"
#include "Support/SessionExport.h"

#include <gtest/gtest.h>

namespace {

// 2026-01-05 23:59:50 UTC; tests run in UTC with en_US.
constexpr double start = 1767657590;

// Gives the record a fresh id and a start at start, with no endedAt, so it counts as a running
// session unless a test sets an end.
SessionRecord record(SessionMode mode = SessionMode::echo)
{
    SessionRecord r;
    r.id = Uuid::fresh();
    r.startedAt = Instant::fromSeconds(start);
    r.mode = mode;
    return r;
}

TranscriptSegment line(const QString &text, double at)
{
    // Places the line at seconds after start and leaves its trailing optional field empty.
    return TranscriptSegment{Uuid::fresh(), text, Instant::fromSeconds(start + at), std::nullopt};
}

StoredResponse response(EscalationKind kind, const QString &text, double at)
{
    // Places the response at seconds after start and leaves its trailing optional field empty, as
    // line does.
    return StoredResponse{Uuid::fresh(), kind, text, Instant::fromSeconds(start + at), std::nullopt};
}

} // namespace

TEST(SessionExport, RunningSessionHasNoEndOrDuration)
{
    SessionRecord running = record(SessionMode::silent);
    running.transcript = {line(QStringLiteral("  first *words*  "), 5)};
    // With no endedAt there are no Ended or Duration bullets. The line text is kept byte for byte,
    // spaces and asterisks included, and a line on the start day shows only its time.
    EXPECT_EQ(SessionExport::markdown(running), QStringLiteral("# Ponderly session\n\n"
                                                               "- **Started:** Jan 5, 2026, 11:59:50\u202FPM\n"
                                                               "- **Mode:** Silent Ponder\n"
                                                               "\n"
                                                               "## Session\n\n"
                                                               "**11:59:55\u202FPM**   first *words*  \n\n"));
}

TEST(SessionExport, EndedSessionWithSummaryPastMidnightLinesAndResponses)
{
    SessionRecord ended = record(SessionMode::fullAssistant);
    ended.endedAt = Instant::fromSeconds(start + 30);
    // The summary is trimmed of leading blank lines and edge spaces, so only "We talked.\nTwice."
    // remains.
    ended.summary = QStringLiteral("\n\n  We talked.\nTwice. \n");
    ended.transcript = {line(QStringLiteral("before midnight"), 5), line(QStringLiteral("after midnight"), 20)};
    // Worked bounds: end is at +30, so 31 − 30 = 1 s is not marked later, while 31.5 − 30 = 1.5 s
    // is. Both show 12:00:21 because seconds are truncated.
    ended.responses = {
        response(EscalationKind::echo, QStringLiteral("You said two things."), 20), // ties: the line comes first
        response(EscalationKind::full, QStringLiteral("one\n\ntwo\n"), 31), // within a second of the end
        response(EscalationKind::summary, QString(), 31.5), // later
    };
    // The line at +20 falls after midnight (11:59:50 PM + 20 s = 12:00:10 AM), so it gets a full
    // date. Multi-line text is quoted line by line, blank and trailing lines included. An empty
    // response still gets one empty quote line.
    EXPECT_EQ(SessionExport::markdown(ended),
              QStringLiteral("# Ponderly session\n\n"
                             "- **Started:** Jan 5, 2026, 11:59:50\u202FPM\n"
                             "- **Ended:** Jan 6, 2026, 12:00:20\u202FAM\n"
                             "- **Mode:** Full Assistant\n"
                             "- **Duration:** 30s\n"
                             "\n"
                             "## Summary\n\nWe talked.\nTwice.\n\n"
                             "## Session\n\n"
                             "**11:59:55\u202FPM** before midnight\n\n"
                             "**Jan 6, 2026, 12:00:10\u202FAM** after midnight\n\n"
                             "> **Echo** · Jan 6, 2026, 12:00:10\u202FAM\n>\n> You said two things.\n\n"
                             "> **Assistant** · Jan 6, 2026, 12:00:21\u202FAM\n>\n> one\n> \n> two\n> \n\n"
                             "> **Summary** · Jan 6, 2026, 12:00:21\u202FAM · requested later\n>\n> \n\n"));
}

TEST(SessionExport, EmptySessionsAndBlankSummaries)
{
    SessionRecord empty = record();
    empty.summary = QStringLiteral(" \n ");
    const QString text = SessionExport::markdown(empty);
    // A summary of only whitespace counts as none. With no lines and no responses, the placeholder
    // stands in for the session body.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n## Session\n\n_Nothing was transcribed._\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("## Summary")));

    SessionRecord answersOnly = record();
    answersOnly.responses = {response(EscalationKind::echo, QStringLiteral("hm"), 1)};
    // A single response is enough to keep the placeholder out.
    EXPECT_FALSE(SessionExport::markdown(answersOnly).contains(QStringLiteral("_Nothing was transcribed._")));
}

TEST(SessionExport, DurationRoundsHalvesUpAndNeverGoesNegative)
{
    struct Case {
        double seconds;
        QString expected;
    };
    // Rounding is to the nearest second with halves going up (59.5 → 60 → 1m 0s, 42.5 → 43s, 59.4
    // → 59s). There is no hour unit (3600 → 60m 0s), and negative spans clamp to 0s.
    const Case cases[] = {
        {59.5, QStringLiteral("1m 0s")},  {59.4, QStringLiteral("59s")}, {125, QStringLiteral("2m 5s")},
        {3600, QStringLiteral("60m 0s")}, {42.5, QStringLiteral("43s")}, {0.4, QStringLiteral("0s")},
        {-30, QStringLiteral("0s")}, // the clock moved back
        {-0.6, QStringLiteral("0s")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        SessionRecord r = record();
        r.endedAt = Instant::fromSeconds(start + c.seconds);
        const QString text = SessionExport::markdown(r);
        EXPECT_TRUE(text.contains(QStringLiteral("- **Duration:** ") + c.expected + u'\n')) << text.toStdString();
    }
    SessionRecord damaged = record();
    damaged.endedAt = Instant::fromSeconds(1e300);
    // An end far beyond any real clock must still yield a Duration bullet rather than fail; the
    // value itself is not checked.
    EXPECT_TRUE(SessionExport::markdown(damaged).contains(QStringLiteral("- **Duration:** ")));
}
