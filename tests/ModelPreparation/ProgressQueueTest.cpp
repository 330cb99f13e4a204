#include "ModelPreparation/ProgressQueue.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

ModelDownloadProgress sample(double fraction, int attempt = 1)
{
    ModelDownloadProgress progress;
    progress.fraction = fraction;
    progress.attempt = attempt;
    return progress;
}

QList<double> fractions(const QList<ModelDownloadProgress> &published)
{
    QList<double> values;
    for (const ModelDownloadProgress &progress : published)
        values << progress.fraction;
    return values;
}

// Reports come from the download's thread and land on the main thread in
// their order. The final value is published at once; a report still queued
// then (as when the awaited download had already ended and the preparation
// went on without a turn of the event loop) lands after it and is dropped,
// as is anything posted later.
TEST(ProgressQueue, NothingPostedLandsAfterTheFinalValue)
{
    QList<ModelDownloadProgress> published;
    ProgressQueue queue([&](const ModelDownloadProgress &progress) { published << progress; });

    std::thread download([&] {
        queue.post(1, sample(0.25));
        queue.post(1, sample(0.5));
    });
    download.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return published.size() == 2; }, 10000));
    EXPECT_EQ(fractions(published), (QList<double>{0.25, 0.5}));

    queue.post(1, sample(0.75)); // queued, not yet delivered
    queue.close(sample(1));
    EXPECT_EQ(fractions(published), (QList<double>{0.25, 0.5, 1.0}));
    std::thread late([&] { queue.post(1, sample(0.9)); });
    late.join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(fractions(published), (QList<double>{0.25, 0.5, 1.0})) << "the held samples were dropped";
    EXPECT_EQ(published.last().attempt, 1);
}

// A failed attempt's wait is shown at once; that attempt's reports still
// queued then, or posted later from a thread the engine left reporting,
// are dropped, and the next attempt's land after the wait.
TEST(ProgressQueue, NothingOfAFailedAttemptLandsAfterItsFailure)
{
    QList<ModelDownloadProgress> published;
    ProgressQueue queue([&](const ModelDownloadProgress &progress) { published << progress; });
    ASSERT_EQ(queue.attempt(), 1);

    queue.post(1, sample(0.25));
    std::thread download([&] { queue.post(1, sample(0.5)); });
    download.join();
    ModelDownloadProgress waiting = sample(0.5, 2);
    waiting.retryWait = 2;
    queue.retry(waiting);
    EXPECT_EQ(queue.attempt(), 2);
    EXPECT_EQ(published, (QList<ModelDownloadProgress>{waiting}));

    std::thread late([&] { queue.post(1, sample(0.75)); });
    late.join();
    queue.post(queue.attempt(), sample(0.6, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return published.size() == 2; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(published, (QList<ModelDownloadProgress>{waiting, sample(0.6, 2)}));
}

// A preparation that failed ends its reports without a value of its own.
TEST(ProgressQueue, ClosedWithoutAValuePublishesNothingMore)
{
    QList<ModelDownloadProgress> published;
    ProgressQueue queue([&](const ModelDownloadProgress &progress) { published << progress; });
    queue.post(1, sample(0.5));
    queue.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(published.isEmpty());
}

} // namespace
