// The waits the end-to-end tests budget in the application's processor time,
// on processes whose work is known: one that idles, one that computes, and
// one whose computing is done by a child.

#include "ProcessorTime.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct Program {
    const char *name;
    QString script;
};

class ProcessorTimeTest : public ::testing::Test {
protected:
    qint64 start(const QString &script)
    {
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        EXPECT_TRUE(process.waitForStarted(10000));
        return process.processId();
    }
    void TearDown() override
    {
        if (process.state() == QProcess::NotRunning)
            return;
        // Its children first, by their parent's id.
        QProcess::execute(QStringLiteral("pkill"),
                          {QStringLiteral("-KILL"), QStringLiteral("-P"), QString::number(process.processId())});
        process.kill();
        process.waitForFinished(10000);
    }

    QProcess process;
};

// A process that only ticks, as an application waiting for nothing does,
// is let go once it has idled for the stall window, long before its budget.
TEST_F(ProcessorTimeTest, AnIdleProcessEndsTheWaitAfterTheStallWindow)
{
    const qint64 pid = start(QStringLiteral("while :; do sleep 0.1; done"));
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(ProcessorTime::waitWhileWorking(
        pid, [] { return false; }, 1000, 1000));
    EXPECT_LT(waited.elapsed(), 60000);
    EXPECT_LT(ProcessorTime::of(pid).value_or(-1), 1.0);
}

// A computing process, by itself or through a child, has its processor
// time counted, and the wait ends once it has had the budget.
TEST_F(ProcessorTimeTest, AComputingProcessEndsTheWaitOnceItHasHadTheBudget)
{
    const QList<Program> programs = {
        {"itself", QStringLiteral("while :; do :; done")},
        {"through a child", QStringLiteral("sh -c 'while :; do :; done'; sleep 600")},
    };
    for (const Program &program : programs) {
        SCOPED_TRACE(program.name);
        const qint64 pid = start(program.script);
        EXPECT_FALSE(ProcessorTime::waitWhileWorking(
            pid, [] { return false; }, 0.5, upDeadline));
        EXPECT_GE(ProcessorTime::of(pid).value_or(0), 0.5);
        TearDown();
    }
}

TEST_F(ProcessorTimeTest, AConditionThatHoldsEndsTheWaitAndAProcessGoneHasNoTime)
{
    const qint64 pid = start(QStringLiteral("exec sleep 600"));
    EXPECT_TRUE(ProcessorTime::waitWhileWorking(
        pid, [] { return true; }, 0));
    TearDown();
    EXPECT_EQ(ProcessorTime::of(pid), std::nullopt);
}

} // namespace
