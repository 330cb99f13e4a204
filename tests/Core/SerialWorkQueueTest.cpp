// A client's large messages are parsed one at a time, whichever stream
// brought them, and its going never waits for a parse.

#include "Core/OffMainThread.h"
#include "Core/SerialWorkQueue.h"

#include <QList>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(SerialWorkQueue, RunsItsWorkOneAtATimeInOrderAndOutlivesItsOwner)
{
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    QMutex mutex;
    QList<int> order;
    QList<QFuture<int>> futures;
    {
        // The queue's only owner is this local pointer, dropped at the closing brace while work is
        // still queued, so queued work must keep running without it.
        const std::shared_ptr<SerialWorkQueue> queue = SerialWorkQueue::create();
        for (int i = 0; i < 8; ++i) {
            futures.append(offMainThread(*queue, [&, i] {
                // most keeps the highest number of items seen running at once; anything above 1
                // means two items overlapped.
                most = std::max(most.load(), ++running);
                // The 5 ms sleep widens the window in which a second item could start if items ran
                // together.
                QThread::msleep(5);
                {
                    const QMutexLocker lock(&mutex);
                    order.append(i);
                }
                --running;
                return i;
            }));
        }
    } // the owner lets go while work is left
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(futures.begin(), futures.end(), [](const QFuture<int> &f) { return f.isFinished(); });
        },
        20000));
    EXPECT_EQ(most.load(), 1);
    // Items finish in submission order 0 to 7, and the last future holds its own index.
    EXPECT_EQ(order, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(futures.last().result(), 7);
}

TEST(SerialWorkQueue, WorkWhoseFutureWasCancelledBeforeItBeganDoesNotRun)
{
    const std::shared_ptr<SerialWorkQueue> queue = SerialWorkQueue::create();
    std::atomic<bool> release = false;
    std::atomic<int> ran = 0;
    QFuture<int> first = offMainThread(*queue, [&] {
        while (!release)
            QThread::msleep(1);
        return ++ran;
    });
    QFuture<int> second = offMainThread(*queue, [&] { return ++ran; });
    // second is cancelled while first still holds the queue, so it has not begun; it must still
    // report finished without running, leaving ran at 1.
    second.cancel();
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished(); }, 20000));
    EXPECT_EQ(ran.load(), 1);
}

} // namespace
