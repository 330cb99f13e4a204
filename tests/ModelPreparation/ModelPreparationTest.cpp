/*
 * Runs ModelPreparation::prepare with step callbacks that count calls, fail when asked to, and
 * record logged retries and published progress. It drives the run on the Qt event loop while a
 * VirtualScheduler's clock moves forward, so retry waits pass without real delay. steps() builds
 * the callbacks and prepare() runs one preparation to its outcome. The download callback blocks
 * until its own report has been published, so the published list holds every report. The tests
 * check retry counts, the order of attempts and waits, that a failed attempt's late report is
 * dropped, the failure texts, and a run with no load step.
 */
#include "ModelPreparation/ModelPreparation.h"

#include "support/VirtualScheduler.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using Steps = ModelPreparationSteps<QString, int>;
using Outcome = ModelPreparationOutcome<int>;

// The result is stored through `outcome` so a test can poll the optional while the event loop
// runs; callers keep the returned task in a local until they are done polling.
template <typename Result> QCoro::Task<> await(QCoro::Task<Result> preparing, std::optional<Result> *outcome)
{
    Result result = co_await std::move(preparing);
    *outcome = result;
}

// One preparation over a download that fails `downloadFailures` times and a
// load that fails when told to; records what the steps saw.
class ModelPreparationTest : public testing::Test {
protected:
    Steps steps(int downloadFailures, bool loadFails)
    {
        Steps steps;
        steps.modelsFolder = folder.path() + "/Models";
        steps.meteredFiles = {{steps.modelsFolder, {}}};
        steps.download = [this, downloadFailures](const Steps::ProgressHandler &report) {
            // A download takes longer than its report's way to the main
            // thread; one that ended first would have its report dropped.
            const int before = publishedCount;
            report({0.5, 0, 1});
            // Polls in 1 ms steps, giving up after 10000 of them (about ten seconds), until the
            // publish callback has bumped the count.
            for (int waited = 0; publishedCount == before && waited < 10000; ++waited)
                QThread::msleep(1);
            // With downloadFailures 2, the first and second calls throw "offline" and the third
            // returns "fetched", so downloads ends at 3.
            if (++downloads <= downloadFailures)
                throw std::runtime_error("offline");
            return QStringLiteral("fetched");
        };
        steps.load = [this, loadFails](const QString &fetched) {
            ++loads;
            // The download's completion is shown before the load begins.
            completeBeforeLoad = !published.isEmpty() && published.last().fraction == 1;
            if (loadFails)
                throw EngineError(QStringLiteral("unreadable ") + fetched);
            return 7;
        };
        steps.logRetry = [this](int attempt, const QString &reason) {
            // The attempt passed is the one about to run: after the first failure the test expects
            // "2 offline".
            logged << QStringLiteral("%1 %2").arg(attempt).arg(reason);
        };
        steps.publish = [this](const ModelDownloadProgress &progress) {
            published << progress;
            // The count is atomic because the download's thread polls it while the main thread
            // publishes.
            ++publishedCount;
        };
        return steps;
    }

    Outcome prepare(Steps steps)
    {
        std::optional<Outcome> outcome;
        QCoro::Task<> running = await(ModelPreparation::prepare(std::move(steps), scheduler), &outcome);
        // Pool threads finish in their own time; virtual time moves on
        // only for the waits between attempts.
        const bool finished = QTest::qWaitFor(
            [&] {
                // Each poll moves virtual time by 0.5, so a retry wait of 2 ends after four polls
                // and one of 4 after eight.
                scheduler.advance(0.5);
                return outcome.has_value();
            },
            30000);
        EXPECT_TRUE(finished);
        // On timeout the expectation above fails and an empty outcome is returned, so the
        // remaining checks still run.
        return outcome.value_or(Outcome{});
    }

    QTemporaryDir folder;
    VirtualScheduler scheduler;
    // Atomic because download and load run on pool threads while the test thread reads the
    // counters.
    std::atomic_int downloads = 0;
    std::atomic_int loads = 0;
    std::atomic_int publishedCount = 0;
    std::atomic_bool completeBeforeLoad = false;
    QStringList logged;
    QList<ModelDownloadProgress> published;
};

TEST_F(ModelPreparationTest, RetriesTheDownloadWithLoggedAndShownFailuresThenLoadsOnce)
{
    const Outcome outcome = prepare(steps(2, false));
    EXPECT_EQ(outcome.loaded, 7);
    EXPECT_TRUE(outcome.failure.isEmpty());
    EXPECT_EQ(downloads, 3);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(completeBeforeLoad);
    EXPECT_EQ(logged, (QStringList{"2 offline", "3 offline"}));
    // Each attempt's report, then the wait before the next, in that order.
    QList<int> attempts;
    QList<double> waits;
    for (const ModelDownloadProgress &progress : published) {
        attempts << progress.attempt;
        waits << progress.retryWait;
    }
    // Trace for two failures: attempt 1's report, the 2-unit wait before attempt 2, attempt 2's
    // report, the 4-unit wait before attempt 3, attempt 3's report, then the completion report,
    // which carries attempt 1 and no wait.
    EXPECT_EQ(attempts, (QList<int>{1, 2, 2, 3, 3, 1}));
    EXPECT_EQ(waits, (QList<double>{0, 2, 0, 4, 0, 0}));
    EXPECT_EQ(published.last().fraction, 1);
}

// An engine may report from a thread of its own after its download
// returned: the failed attempt's report is not shown after its wait.
TEST_F(ModelPreparationTest, AFailedAttemptsLateReportNeverReplacesTheWait)
{
    Steps prepared = steps(0, false);
    Steps::ProgressHandler firstAttemptReport;
    std::atomic_bool firstAttemptReportKept = false;
    // Keeps the first attempt's report handler before throwing, so the test can call it after the
    // retry has begun.
    prepared.download = [&](const Steps::ProgressHandler &report) {
        if (++downloads == 1) {
            firstAttemptReport = report;
            firstAttemptReportKept = true;
            throw std::runtime_error("offline");
        }
        return QStringLiteral("fetched");
    };
    std::optional<Outcome> outcome;
    QCoro::Task<> running = await(ModelPreparation::prepare(std::move(prepared), scheduler), &outcome);
    // Virtual time stands still: the retry waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logged.isEmpty() && !published.isEmpty(); }, 30000));
    ASSERT_TRUE(firstAttemptReportKept);
    // This download never reports, so the only published value is the wait before attempt 2.
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published.last().retryWait, 2);

    std::thread engineThread([&] { firstAttemptReport({0.9, 0, 1}); });
    engineThread.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            scheduler.advance(0.5);
            return outcome.has_value();
        },
        30000));
    EXPECT_EQ(outcome->loaded, 7);
    QList<double> fractions;
    for (const ModelDownloadProgress &progress : published)
        fractions << progress.fraction;
    // The wait report has fraction 0; the late 0.9 from the stale handler never appears.
    EXPECT_EQ(fractions, (QList<double>{0, 1})) << "the wait, then the download complete";
}

TEST_F(ModelPreparationTest, FailuresEndWithTheirDescription)
{
    struct Case {
        const char *name;
        int downloadFailures;
        bool loadFails;
        bool folderBlocked;
        QString failure;
        int downloads;
        int loads;
    };
    // A load failure ends the run after one download and one load; four failed downloads end it
    // with the last reason and no load; a folder that cannot be created stops it before any
    // download.
    const QList<Case> cases = {
        {"a failed load is not retried", 0, true, false, "unreadable fetched", 1, 1},
        {"four failed downloads", 4, false, false, "offline", 4, 0},
        {"no models folder", 0, false, true, "The models folder %1 could not be created.", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives across all cases, so the counters are reset for each; logged and
        // published keep growing.
        downloads = 0;
        loads = 0;
        Steps prepared = steps(c.downloadFailures, c.loadFails);
        if (c.folderBlocked) {
            // A file where the folder would go.
            QFile blocker(folder.path() + "/file");
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            prepared.modelsFolder = blocker.fileName() + "/Models";
        }
        // The expected text fills %1 with the blocked folder path.
        const QString expected = c.folderBlocked ? c.failure.arg(prepared.modelsFolder) : c.failure;
        const Outcome outcome = prepare(prepared);
        EXPECT_EQ(outcome.loaded, 0);
        EXPECT_EQ(outcome.failure, expected);
        EXPECT_EQ(downloads, c.downloads);
        EXPECT_EQ(loads, c.loads);
    }
}

TEST_F(ModelPreparationTest, ADownloadThatLoadsAsItGoesNeedsNoLoadStep)
{
    // The download itself yields the loaded value 9 and no load step is set; no retry happens, so
    // virtual time never needs to move.
    ModelPreparationSteps<int, int> loading;
    loading.modelsFolder = folder.path();
    loading.meteredFiles = {{folder.path(), {}}};
    loading.download = [](const auto &) { return 9; };
    std::optional<ModelPreparationOutcome<int>> outcome;
    QCoro::Task<ModelPreparationOutcome<int>> preparing = ModelPreparation::prepare(std::move(loading), scheduler);
    QCoro::Task<> running = await(std::move(preparing), &outcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
    EXPECT_EQ(outcome->loaded, 9);
}

} // namespace
