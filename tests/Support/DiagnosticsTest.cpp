/*
 * Exercises Diagnostics::report, suggestedFileName and presentSavePanel against a fixed Context,
 * so each expected report can be written out as literal text. seededContext pins the clock,
 * versions, locale, UTC zone and log store, and header is the fixed start of the report for that
 * context. Most tests append entries to a private LogStore and compare whole reports. One test
 * instead uses Context::current() with the process-wide LogStore to see which logging categories
 * reach the report. The export test answers the save dialog through AnsweringDialog with a path, a
 * cancel or an unwritable path.
 */
#include "Support/Diagnostics.h"

#include "Core/Log.h"
#include "Core/LogStore.h"
#include "support/AnsweringDialog.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A category outside the application's own; the process report test expects its messages to be
// left out.
Q_LOGGING_CATEGORY(lcForeign, "org.example.Framework")

// 2025-03-01T09:15:02Z
constexpr Instant generated = Instant::fromSeconds(1740820502);

// Fixed inputs for every report field. The empty buildNumber is what header shows as "(?)", and
// the UTC zone makes the printed times the instant's UTC clock time.
Diagnostics::Context seededContext(const LogStore *store)
{
    Diagnostics::Context context;
    context.now = generated;
    context.shortVersion = QStringLiteral("0.1.0");
    context.buildNumber = std::nullopt;
    context.systemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    context.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    context.zone = QTimeZone::utc();
    context.logStore = store;
    return context;
}

// The 60 in the heading is the 3600-second window the tests pass, expressed in minutes.
const QString header = QStringLiteral("# Ponderly diagnostics\n"
                                      "\n"
                                      "- Generated: 2025-03-01T09:15:02Z\n"
                                      "- App: 0.1.0 (?)\n"
                                      "- System: Debian GNU/Linux 12 (bookworm)\n"
                                      "- Locale: en_US\n"
                                      "## Log (last 60 minutes)\n"
                                      "\n");

} // namespace

TEST(Diagnostics, ReportListsTheWindowsEntriesOldestFirst)
{
    LogStore store;
    // One second past the window's edge. With a 3600-second window the entry 3601 seconds old is
    // dropped and the one exactly 3600 seconds old is kept, so the lower bound is inclusive.
    store.append({generated - 3601, QStringLiteral("Session"), QtInfoMsg, QStringLiteral("too old")});
    store.append({generated - 3600, QStringLiteral("Session"), QtInfoMsg, QStringLiteral("startSession(mode: echo)")});
    store.append(
        {generated - 2.5, QStringLiteral("SessionStore"), QtCriticalMsg, QStringLiteral("save failed: disk full")});

    // The entry 2.5 seconds before now prints as 9:14:59, so the half second is dropped rather
    // than rounded up.
    const QString expected = header
                             // ICU's medium time style for en_US: a narrow no-break space before AM.
                             + QStringLiteral("8:15:02\u202FAM [Session] startSession(mode: echo)\n"
                                              "9:14:59\u202FAM [SessionStore] save failed: disk full\n");
    EXPECT_EQ(Diagnostics::report(3600, seededContext(&store)).toStdString(), expected.toStdString());
}

TEST(Diagnostics, ReportWithoutEntriesOrWithoutAStoreSaysSo)
{
    LogStore empty;
    EXPECT_EQ(Diagnostics::report(3600, seededContext(&empty)).toStdString(),
              (header
               + QStringLiteral("_No log entries in this window. Start a session, reproduce the problem, then "
                                "export again._\n"))
                  .toStdString());
    // A null store takes a different path from an empty one: the report names the missing store
    // instead of suggesting a new session.
    EXPECT_EQ(
        Diagnostics::report(3600, seededContext(nullptr)).toStdString(),
        (header + QStringLiteral("_Could not read the log store: the log store is not available_\n")).toStdString());
    // The window is named in whole minutes.
    EXPECT_TRUE(Diagnostics::report(119, seededContext(&empty)).contains(QStringLiteral("## Log (last 1 minutes)\n")));
}

TEST(Diagnostics, SuggestedNameUsesLocalTime)
{
    Diagnostics::Context context = seededContext(nullptr);
    // 09:05 on 1 March 2025 in Berlin is 08:05 UTC.
    context.now = Instant::fromSeconds(1740816300);
    // The zone in the context, not the machine's, decides the clock time used in the name.
    context.zone = QTimeZone("Europe/Berlin");
    EXPECT_EQ(Diagnostics::suggestedFileName(context), QStringLiteral("ponderly-diagnostics-2025-03-01-0905.txt"));
}

TEST(Diagnostics, ProcessReportHoldsOnlyTheApplicationsCategories)
{
    LogStore::instance().clear();
    qCInfo(lcSession) << "diagnostics probe";
    qCInfo(lcForeign) << "framework chatter";
    const QString report = Diagnostics::report(3600, Diagnostics::Context::current());
    EXPECT_TRUE(report.contains(QStringLiteral("[Session] diagnostics probe\n"))) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("framework chatter")));
    EXPECT_TRUE(report.contains(QStringLiteral("\n- System: ")));
}

TEST(Diagnostics, ExportWritesTheReportWhereTheUserChose)
{
    QTemporaryDir dir;
    LogStore store;
    store.append({generated - 60, QStringLiteral("MCPServer"), QtInfoMsg, QStringLiteral("listening")});
    const Diagnostics::Context context = seededContext(&store);

    const QString path = dir.filePath(QStringLiteral("report.txt"));
    AnsweringDialog save(path);
    EXPECT_EQ(Diagnostics::presentSavePanel(context, save), std::nullopt);
    ASSERT_EQ(save.requests.size(), 1);
    EXPECT_EQ(save.requests[0].title, QStringLiteral("Export diagnostics"));
    EXPECT_EQ(save.requests[0].suggestedName, QStringLiteral("ponderly-diagnostics-2025-03-01-0915.txt"));
    EXPECT_EQ(save.requests[0].contentTypes, QStringList{QStringLiteral("text/plain")});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), Diagnostics::report(3600, context));

    AnsweringDialog cancel(std::nullopt);
    EXPECT_EQ(Diagnostics::presentSavePanel(context, cancel), std::nullopt);

    AnsweringDialog unwritable(dir.filePath(QStringLiteral("missing/folder/report.txt")));
    const std::optional<QString> error = Diagnostics::presentSavePanel(context, unwritable);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(QStringLiteral("Could not write"))) << error->toStdString();
}
