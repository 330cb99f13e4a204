/*
 * Checks that fireAndForget logs, under the category it is given, the exception of a task nobody
 * awaits. It covers a task that throws before its first suspension and one that throws after
 * resuming on a later event-loop turn, and it checks that a task ending normally logs nothing. The
 * test reads the logged lines through LogLines and expects "task left running failed: " followed
 * by the exception's what() text.
 */
#include "Core/FireAndForget.h"
#include "support/LogLines.h"

#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcFireAndForgetTest, "app.ponderly.Ponderly.FireAndForgetTest")

namespace {

QCoro::Task<int> failingAtOnce()
{
    // The throw comes before any co_await, so the task has already failed by the time
    // fireAndForget receives it; the co_return only makes this a coroutine returning int.
    throw std::runtime_error("refused at once");
    co_return 1;
}

// Raw pointers: a reference would dangle after the first suspension.
QCoro::Task<> afterTimeout(QTimer *timer, bool fail, int *finished)
{
    co_await qCoro(timer).waitForTimeout();
    ++*finished;
    if (fail)
        throw std::runtime_error("refused later");
}

} // namespace

TEST(FireAndForget, logsTheExceptionATaskNobodyAwaitsEndsWith)
{
    LogLines log(lcFireAndForgetTest());
    fireAndForget(failingAtOnce(), lcFireAndForgetTest);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("task left running failed: refused at once")});
}

TEST(FireAndForget, aSuspendedTaskRunsOnToItsEndAfterTheCallReturns)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "succeeding");
        LogLines log(lcFireAndForgetTest());
        QTimer timer;
        timer.setSingleShot(true);
        timer.setInterval(0);
        int finished = 0;
        // Its timeout comes on a later turn of the event loop.
        timer.start();
        fireAndForget(afterTimeout(&timer, fail, &finished), lcFireAndForgetTest);
        // The task is suspended on the timer, so none of it has run past the co_await when
        // fireAndForget returns.
        EXPECT_EQ(finished, 0);
        // Waiting through the event loop lets the timer fire and the task resume; the 30000 ms
        // bound only stops a hung run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 30000));
        // One more pass of events gives anything queued by the task's end a turn before the log is
        // read.
        QCoreApplication::processEvents();
        EXPECT_EQ(log.lines(),
                  fail ? QStringList{QStringLiteral("task left running failed: refused later")} : QStringList{});
    }
}
