// How the readers of outside input share the main thread's turns.

#include "MCP/TurnScheduler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Keeps the thread busy until the turn's budget has passed.
void spendTheTurn(const QElapsedTimer &turn)
{
    while (turn.nsecsElapsed() < TurnScheduler::budgetNanoseconds) {}
}

TEST(TurnScheduler, ReadersShareOneBudgetPerTurnAndTimersRunBetweenTurns)
{
    TurnScheduler &turns = TurnScheduler::mainThread();
    QObject owner;
    // Three readers that always have more: each spends the whole budget.
    int turnsSinceTick = 0;
    int mostTurnsBetweenTicks = 0;
    int startedLate = 0; // readers that began after the turn's budget was gone
    int steps = 0;
    std::function<void()> read = [&] {
        turns.queue(&owner, [&](const QElapsedTimer &turn) {
            startedLate += turn.nsecsElapsed() >= TurnScheduler::budgetNanoseconds;
            ++turnsSinceTick;
            ++steps;
            spendTheTurn(turn);
            read();
        });
    };
    for (int reader = 0; reader < 3; ++reader)
        read();
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        mostTurnsBetweenTicks = std::max(mostTurnsBetweenTicks, turnsSinceTick);
        turnsSinceTick = 0;
    });
    tick.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps >= 30; }, 20000));
    EXPECT_EQ(startedLate, 0) << "a reader ran after another had spent the turn";
    EXPECT_LE(mostTurnsBetweenTicks, 1) << "turns ran one after another without letting timers in";

    // A reader whose owner is gone is not run.
    bool ranForGone = false;
    auto *gone = new QObject;
    turns.queue(gone, [&](const QElapsedTimer &) { ranForGone = true; });
    delete gone;
    QObject::disconnect(&tick, nullptr, nullptr, nullptr);
    const int before = steps;
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps >= before + 6; }, 20000));
    EXPECT_FALSE(ranForGone);
}

} // namespace
