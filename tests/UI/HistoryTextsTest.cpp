/*
 * Tests HistoryTexts' formatting of durations, row status, start labels, placeholders, titles and
 * export file names. Each call passes an explicit zone and locale, so results do not depend on the
 * machine. The last test sets the process default locale through AppLocale for several environment
 * names. It checks that every time text switches between 12- and 24-hour form together, including
 * ResponseCard::timeText, which takes no locale argument.
 */
#include "UI/HistoryTexts.h"

#include "Models/AppLocale.h"
#include "UI/ResponseCard.h"

#include <gtest/gtest.h>

namespace {

const QTimeZone utc(QByteArrayLiteral("UTC"));
const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
const QLocale us(QLocale::English, QLocale::UnitedStates);
const QLocale germany(QLocale::German, QLocale::Germany);
// 2026-12-16 15:04:07 UTC, a Wednesday.
const Instant afternoon = Instant::fromSeconds(1797433447);

SessionRecord session(std::optional<double> lengthSeconds)
{
    SessionRecord record;
    record.id = QUuid::createUuid();
    record.startedAt = afternoon;
    // Without a length, endedAt stays unset, and the row status reports the session as in
    // progress.
    if (lengthSeconds)
        record.endedAt = afternoon + *lengthSeconds;
    return record;
}

} // namespace

TEST(HistoryTexts, DurationsUseMinutesAndSecondsOnly)
{
    struct Case {
        double seconds;
        const char *expected;
    };
    // Seconds are truncated, not rounded (59.99 → 59s, 61.5 → 1m 1s), and a zero seconds part is
    // dropped (60 → 1m). There is no hour unit (7200 → 120m), and negatives clamp to 0s. The
    // German locale changes the unit words and adds a comma.
    const Case cases[] = {
        {725, "12m 5s"}, {60, "1m"}, {59, "59s"},
        {7200, "120m"},  {0, "0s"},  {59.99, "59s"},
        {61.5, "1m 1s"}, {-3, "0s"}, {10 * 3600 + 1, "600m 1s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(HistoryTexts::duration(c.seconds, us), QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(HistoryTexts::duration(725, germany), QStringLiteral("12 Min., 5 Sek."));
}

TEST(HistoryTexts, RowStatusShowsDurationOrInProgress)
{
    struct Case {
        const char *name;
        std::optional<double> length;
        const char *expected;
    };
    // Status texts start with a middle dot and a space.
    const Case cases[] = {
        {"ended", 725, "· 12m 5s"},
        {"exactly a minute", 60, "· 1m"},
        {"two hours", 7200, "· 120m"},
        {"still recording", std::nullopt, "· in progress"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryTexts::rowStatus(session(c.length), us), QString::fromUtf8(c.expected));
    }
}

TEST(HistoryTexts, StartLabelsFollowLocaleAndZone)
{
    struct Case {
        const char *name;
        QTimeZone zone;
        QLocale locale;
        const char *row;
        const char *header;
    };
    // ICU puts a narrow no-break space before the day period.
    const Case cases[] = {
        {"US in UTC", utc, us, "Dec 16, 3:04\u202FPM", "Wed, Dec 16, 2026, 3:04\u202FPM"},
        {"US in Berlin", berlin, us, "Dec 16, 4:04\u202FPM", "Wed, Dec 16, 2026, 4:04\u202FPM"},
        {"German in UTC", utc, germany, "16. Dez., 15:04", "Mi., 16. Dez. 2026, 15:04"},
        // One language and territory in two scripts: each has its own formats.
        {"Serbian in Cyrillic", utc, QLocale(QLocale::Serbian, QLocale::CyrillicScript, QLocale::Serbia),
         "16. дец 15:04", "сре, 16. дец 2026. 15:04"},
        {"Serbian in Latin", utc, QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia), "16. dec 15:04",
         "sre, 16. dec 2026. 15:04"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Row labels carry neither weekday nor year; headers carry both. In Berlin the same
        // instant reads one hour later (15:04 → 16:04).
        EXPECT_EQ(HistoryTexts::rowStartLabel(afternoon, c.zone, c.locale), QString::fromUtf8(c.row));
        EXPECT_EQ(HistoryTexts::headerStartLabel(afternoon, c.zone, c.locale), QString::fromUtf8(c.header));
    }
}

TEST(HistoryTexts, LabelsAndPlaceholders)
{
    // The shortcut text is inserted as given.
    EXPECT_EQ(HistoryTexts::noSessionsDescription(QStringLiteral("Ctrl+Alt+D")),
              QStringLiteral("Press Ctrl+Alt+D anywhere to start thinking out loud."));
    EXPECT_EQ(HistoryTexts::correctedTooltip(QStringLiteral("I red it")),
              QString::fromUtf8("Corrected. Heard: “I red it”"));

    struct KindCase {
        EscalationKind kind;
        const char *title;
    };
    // Both full and summary responses use the Full Assistant title.
    for (const KindCase &c : {KindCase{EscalationKind::echo, "Echo"}, KindCase{EscalationKind::full, "Full Assistant"},
                              KindCase{EscalationKind::summary, "Full Assistant"}}) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(HistoryTexts::calloutTitle(c.kind), QString::fromUtf8(c.title));
    }

    struct SummaryCase {
        std::optional<QString> summary;
        const char *title;
    };
    // A missing summary offers Request; an empty string already counts as a summary and offers
    // Regenerate, like real text.
    for (const SummaryCase &c :
         {SummaryCase{std::nullopt, "Request Summary"}, SummaryCase{QString(), "Regenerate Summary"},
          SummaryCase{QStringLiteral("A plan."), "Regenerate Summary"}}) {
        SessionRecord record = session(60);
        record.summary = c.summary;
        EXPECT_EQ(HistoryTexts::summaryButtonTitle(record), QString::fromUtf8(c.title));
    }

    // The file name uses the start in the given zone as year-month-day-hourminute: 15:04 in UTC
    // gives 1504, and 1604 in Berlin.
    EXPECT_EQ(HistoryTexts::exportFileName(session(60), utc), QStringLiteral("ponderly-session-2026-12-16-1504.md"));
    EXPECT_EQ(HistoryTexts::exportFileName(session(60), berlin), QStringLiteral("ponderly-session-2026-12-16-1604.md"));
}

// The list, the timeline, the response card and Qt's own formatter all read
// the one chosen locale, so none shows 12-hour time beside 24-hour time.
TEST(HistoryTexts, EveryTimeFollowsTheOneLocale)
{
    struct Case {
        const char *environment;
        bool twentyFourHour;
    };
    const Case cases[] = {
        {"en_US.UTF-8", false},
        {"en_GB.UTF-8", true},
        {"de_DE.UTF-8", true},
        {"ja_JP.UTF-8", true},
        {"ko_KR.UTF-8", false},
        {"C", true},
        {"POSIX", true},
        {"C.UTF-8", true},
        // Back from C, whose formats are English too: nothing made for C is
        // handed to US English.
        {"en_US.UTF-8", false},
    };
    // setDefault is process-wide, so the default is saved here and restored after the loop.
    const QLocale before;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.environment);
        const QLocale locale = AppLocale::fromName(QString::fromLatin1(c.environment));
        QLocale::setDefault(locale);
        SessionRecord record = session(60);
        // The second timestampLabel is one day later, so labels on another day than the session's
        // are covered too.
        const QStringList texts = {
            HistoryTexts::rowStartLabel(afternoon, utc, locale),
            HistoryTexts::headerStartLabel(afternoon, utc, locale),
            record.timestampLabel(afternoon, utc, locale),
            record.timestampLabel(afternoon + 86400, utc, locale),
            ResponseCard::timeText(afternoon),
            locale.toString(afternoon.toDateTime().toUTC().time(), QLocale::ShortFormat),
        };
        // The hour is the only place 15 can appear in these texts: at 3 PM the 12-hour form shows
        // 3, while the 24-hour form shows 15.
        for (const QString &text : texts)
            EXPECT_EQ(text.contains(QStringLiteral("15")), c.twentyFourHour) << text.toStdString();
    }
    QLocale::setDefault(before);
}
