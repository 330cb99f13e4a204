/*
 * Tests the OffMainThread helpers. awaitOffMainThread runs a callable on another thread and
 * resumes the awaiting coroutine on the calling thread with the callable's value or its exception,
 * while offMainThread and onThreadOfItsOwn hand back QFutures. Awaited records, from inside the
 * work and the awaiter, which thread each side ran on, what came back and whether the work's
 * captured state was released. A held pool shows that onThreadOfItsOwn runs even when no pool
 * thread is free.
 */
#include "Core/OffMainThread.h"

#include "support/HeldThreadPool.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// A failure type of the work's own, with what it carries.
struct WorkFailure : std::runtime_error {
    explicit WorkFailure(int code)
        : std::runtime_error("work failed")
        , code(code)
    {
    }
    int code;
};

// Filled in by work and awaitWork; result stays null and failure empty unless their path ran.
struct Awaited {
    QThread *ranOn = nullptr;
    QThread *resumedOn = nullptr;
    std::unique_ptr<int> result;
    std::optional<int> failure;
    bool captureGone = false;
};

// Not inside the coroutines: g++ 12 mishandles lambdas in coroutine bodies.
std::function<std::unique_ptr<int>()> work(bool fail, Awaited *awaited, std::shared_ptr<int> capture)
{
    return [fail, awaited, capture]() -> std::unique_ptr<int> {
        awaited->ranOn = QThread::currentThread();
        if (fail)
            throw WorkFailure(*capture + 41);
        // With capture at 1, success yields 1 + 6 = 7 and the failure above carries 1 + 41 = 42,
        // the numbers the test expects.
        return std::make_unique<int>(*capture + 6);
    };
}

void failingWork()
{
    throw WorkFailure(3);
}

// The capture's only owner is the work; a weak copy tells when it went.
QCoro::Task<> awaitWork(bool fail, Awaited *awaited)
{
    auto capture = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = capture;
    // capture is moved in, so the callable is now the shared int's only owner; watch expires once
    // that callable is destroyed.
    std::function<std::unique_ptr<int>()> running = work(fail, awaited, std::move(capture));
    // The task is built outside the try, so a WorkFailure caught below can only come from the
    // co_await.
    QCoro::Task<std::unique_ptr<int>> awaiting = awaitOffMainThread(std::move(running));
    try {
        awaited->result = co_await std::move(awaiting);
    } catch (const WorkFailure &failure) {
        awaited->failure = failure.code;
    }
    awaited->resumedOn = QThread::currentThread();
    // Read after resumption: true means the callable and its capture were destroyed before the
    // awaiter went on.
    awaited->captureGone = watch.expired();
}

QCoro::Task<> awaitVoidWork(bool *rethrown)
{
    // A plain function returning void exercises the void Task form of awaitOffMainThread.
    QCoro::Task<> awaiting = awaitOffMainThread(&failingWork);
    try {
        co_await std::move(awaiting);
    } catch (const WorkFailure &) {
        *rethrown = true;
    }
}

} // namespace

TEST(OffMainThread, AwaitedWorkRunsOnAnotherThreadAndResumesTheAwaiterWithItsResultOrItsFailure)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "succeeding");
        Awaited awaited;
        // QCoro::waitFor spins an event loop on this thread until the task ends, so this is the
        // thread the awaiter must resume on.
        QCoro::waitFor(awaitWork(fail, &awaited));
        EXPECT_NE(awaited.ranOn, nullptr);
        EXPECT_NE(awaited.ranOn, QThread::currentThread());
        EXPECT_EQ(awaited.resumedOn, QThread::currentThread());
        if (fail) {
            EXPECT_EQ(awaited.failure, 42);
            EXPECT_EQ(awaited.result, nullptr);
        } else {
            ASSERT_NE(awaited.result, nullptr);
            EXPECT_EQ(*awaited.result, 7);
            EXPECT_EQ(awaited.failure, std::nullopt);
        }
        // Let go where it ran, before the awaiter went on.
        EXPECT_TRUE(awaited.captureGone);
    }
    bool rethrown = false;
    QCoro::waitFor(awaitVoidWork(&rethrown));
    EXPECT_TRUE(rethrown);
}

TEST(OffMainThread, AThreadOfItsOwnRunsWhileEveryPoolThreadIsTaken)
{
    // busy occupies the pool until release() is called, so the pooled work below cannot start
    // before then.
    HeldThreadPool busy;
    QFuture<int> pooled = offMainThread([] { return 1; });
    QFuture<QThread *> own = onThreadOfItsOwn([] { return QThread::currentThread(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return own.isFinished(); }, 20000));
    EXPECT_NE(own.result(), QThread::currentThread());
    // The pooled work is still waiting for a pool thread, while own has already finished on its
    // own thread.
    EXPECT_FALSE(pooled.isFinished());
    busy.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pooled.isFinished(); }, 20000));
    EXPECT_EQ(pooled.result(), 1);
}

TEST(OffMainThread, AFailureOnAThreadOfItsOwnReachesItsFuture)
{
    QFuture<void> failing = onThreadOfItsOwn([] { throw WorkFailure(5); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.isFinished(); }, 20000));
    // waitForFinished rethrows the exception stored in the future with its WorkFailure type
    // intact.
    EXPECT_THROW(failing.waitForFinished(), WorkFailure);
}
