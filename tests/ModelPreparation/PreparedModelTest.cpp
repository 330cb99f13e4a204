#include "ModelPreparation/PreparedModel.h"

#include "support/VirtualScheduler.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

using Model = PreparedModel<std::shared_ptr<int>>;
using Steps = ModelPreparationSteps<QString, std::shared_ptr<int>>;

QCoro::Task<> markingDone(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// A model whose download fails a chosen number of times, may wait at a gate,
// and whose load fails when told to; every announcement is kept as it comes,
// with whether the model was in place then.
class PreparedModelTest : public testing::Test {
protected:
    void SetUp() override { follow(model); }

    void follow(Model &followed)
    {
        QObject::connect(&followed, &ModelReadiness::stateChanged, &followed,
                         [this, &followed](const ModelState &state) {
                             announced << state.toString() + (followed.loaded() ? " with the model" : "");
                         });
        QObject::connect(&followed, &ModelReadiness::progressChanged, &followed,
                         [this](const ModelDownloadProgress &progress) {
                             published << progress;
                             ++publishedCount;
                         });
    }

    Steps steps()
    {
        Steps steps;
        steps.modelsFolder = folder.path();
        steps.meteredFiles = {{folder.path(), {}}};
        steps.download = [this](const Steps::ProgressHandler &report) {
            // A download takes longer than its report's way to the main
            // thread; one that ended first would have its report dropped.
            const int before = publishedCount;
            report({0.5, 0, 1});
            for (int waited = 0; publishedCount == before && waited < 10000; ++waited)
                QThread::msleep(1);
            if (gated)
                gate.acquire();
            if (++downloads <= failingDownloads)
                throw std::runtime_error("offline");
            return QStringLiteral("fetched");
        };
        steps.load = [this](const QString &) {
            if (loadFails)
                throw std::runtime_error("unreadable");
            return std::make_shared<int>(7);
        };
        steps.logRetry = [](int, const QString &) {};
        steps.logReady = [this] { logged << "ready"; };
        steps.logFailure = [this](const QString &reason) { logged << "failed: " + reason; };
        return steps;
    }

    // Runs `preparing` to its end; virtual time moves on for the retry waits.
    void finish(QCoro::Task<> preparing)
    {
        bool done = false;
        QCoro::Task<> running = markingDone(std::move(preparing), &done);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                scheduler.advance(0.5);
                return done;
            },
            30000));
    }

    QTemporaryDir folder;
    VirtualScheduler scheduler;
    std::atomic_int downloads = 0;
    std::atomic_int publishedCount = 0;
    int failingDownloads = 0;
    bool loadFails = false;
    bool gated = false;
    QSemaphore gate;
    Model model;
    QStringList announced;
    QList<ModelDownloadProgress> published;
    QStringList logged;
};

TEST_F(PreparedModelTest, AnnouncesEachChangeOnceWithTheModelInPlaceBeforeItIsReady)
{
    failingDownloads = 1;
    gated = true;
    QCoro::Task<> first = model.prepare(steps(), scheduler);
    EXPECT_EQ(announced, QStringList{"preparing"});

    // Neither a second preparation nor a second announcement while one runs.
    bool secondDone = false;
    QCoro::Task<> second = markingDone(model.prepare(steps(), scheduler), &secondDone);
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(announced, QStringList{"preparing"});

    gate.release(2);
    finish(std::move(first));
    EXPECT_EQ(announced, (QStringList{"preparing", "ready with the model"}));
    EXPECT_EQ(logged, QStringList{"ready"});
    EXPECT_EQ(downloads, 2);
    ASSERT_TRUE(model.loaded());
    EXPECT_EQ(*model.loaded(), 7);
    // Each attempt's report, the wait before the second, and the end.
    QList<int> attempts;
    for (const ModelDownloadProgress &progress : published)
        attempts << progress.attempt;
    EXPECT_EQ(attempts, (QList<int>{1, 2, 2, 1}));
    EXPECT_EQ(model.progress(), ModelDownloadProgress{.fraction = 1});

    // Ready: nothing to do, nothing announced.
    published.clear();
    finish(model.prepare(steps(), scheduler));
    EXPECT_EQ(announced.size(), 2);
    EXPECT_TRUE(published.isEmpty());
    EXPECT_EQ(downloads, 2);
}

TEST_F(PreparedModelTest, AFailureLeavesNoModelAndARetryOrAReleaseStartsAfresh)
{
    loadFails = true;
    finish(model.prepare(steps(), scheduler));
    EXPECT_EQ(announced, (QStringList{"preparing", "failed(unreadable)"}));
    EXPECT_EQ(logged, QStringList{"failed: unreadable"});
    EXPECT_FALSE(model.loaded());

    loadFails = false;
    finish(model.prepare(steps(), scheduler));
    EXPECT_EQ(announced.mid(2), (QStringList{"preparing", "ready with the model"}));

    model.release();
    EXPECT_EQ(announced.mid(4), QStringList{"idle"});
    EXPECT_EQ(model.progress(), ModelDownloadProgress());
    EXPECT_EQ(published.last(), ModelDownloadProgress());
    EXPECT_FALSE(model.loaded());
    const qsizetype reports = published.size();
    model.release();
    EXPECT_EQ(announced.size(), 5);
    EXPECT_EQ(published.size(), reports);
}

// The owner went away while its model was downloading: the preparation ends
// without touching it and logs nothing.
TEST_F(PreparedModelTest, AModelGoneMidwayIsLeftAlone)
{
    gated = true;
    auto doomed = std::make_unique<Model>();
    QCoro::Task<> preparing = doomed->prepare(steps(), scheduler);
    EXPECT_TRUE(doomed->state().isPreparing());
    doomed.reset();
    gate.release();
    finish(std::move(preparing));
    EXPECT_EQ(downloads, 1);
    EXPECT_TRUE(logged.isEmpty());
}

} // namespace
