// One limit over what the exchanges of every server hold: the one holding
// the most lets go when they pass it.

#include "MCP/MessageBudget.h"

#include "MCP/FreedMemoryReturn.h"

#include "support/QtPrinters.h"
#include "support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(MessageBudget, TheHolderOfTheMostLetsGoWhenTheyPassTheLimitTogether)
{
    MessageBudget budget(100);
    QStringList told;
    const char *const names[] = {"a", "b", "c"};
    // Each lets go of all it holds as soon as it is told.
    for (const char *name : names) {
        budget.enter(name, [&, name] {
            told.append(QString::fromLatin1(name));
            budget.hold(name, 0);
        });
    }
    budget.hold(names[0], 30);
    budget.hold(names[1], 50);
    budget.hold(names[2], 20);
    EXPECT_TRUE(told.isEmpty()) << "at the limit";
    EXPECT_EQ(budget.held(), 100);
    budget.hold(names[2], 21);
    EXPECT_EQ(told, QStringList{"b"}) << "the most, not the last to grow";
    EXPECT_EQ(budget.held(), 51);
    budget.hold(names[0], 90);
    EXPECT_EQ(told, (QStringList{"b", "a"}));
    EXPECT_EQ(budget.held(), 21);
    budget.leave(names[2]);
    EXPECT_EQ(budget.held(), 0);
    budget.hold(names[2], 1000);
    EXPECT_EQ(told, (QStringList{"b", "a"})) << "one that left is not counted";
}

// What cannot be freed at once (a message in a parse queued off the main
// thread) is counted until it is: the others are told to let go meanwhile.
TEST(MessageBudget, WhatIsHeldStaysCountedUntilItIsFreed)
{
    MessageBudget budget(100);
    QStringList told;
    const char *const slow = "slow";
    const char *const quick = "quick";
    const char *const third = "third";
    budget.enter(slow, [&] { told.append("slow"); });
    budget.enter(quick, [&] {
        told.append("quick");
        budget.hold(quick, 0);
    });
    budget.enter(third, {});
    budget.hold(slow, 60);
    budget.hold(quick, 30);
    budget.hold(third, 20);
    EXPECT_EQ(told, (QStringList{"slow", "quick"})) << "the one told first still holds its 60";
    EXPECT_EQ(budget.held(), 80);
    budget.hold(third, 50);
    EXPECT_EQ(told, (QStringList{"slow", "quick"})) << "none is told twice, and the last cannot let go";
    EXPECT_EQ(budget.held(), 110);
    budget.hold(slow, 0);
    EXPECT_EQ(budget.held(), 50);

    QPromise<void> queued;
    queued.start();
    budget.holdUntilFinished(queued.future(), 40);
    EXPECT_EQ(budget.held(), 90);
    queued.future().cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(budget.held(), 90) << "cancelled, its captures not yet let go";
    queued.finish();
    EXPECT_TRUE(QTest::qWaitFor([&] { return budget.held() == 50; }, 20000)) << budget.held();
}

// The memory is given back once large messages were let go: when all is
// let go, and when a holder that held much leaves (its answer goes with it).
TEST(MessageBudget, LargeHoldingsLetGoHaveTheFreedMemoryGivenBack)
{
    VirtualScheduler scheduler;
    int trims = 0;
    FreedMemoryReturn freed(scheduler, [&trims] { ++trims; });
    MessageBudget budget(MessageBudget::defaultLimit, freed);
    const auto trimsAfterAWhile = [&] {
        scheduler.advance(FreedMemoryReturn::trimDelay * 3);
        return trims;
    };
    const char *const large = "large";
    const char *const small = "small";
    budget.enter(large, {});
    budget.enter(small, {});
    budget.hold(small, 4096);
    budget.hold(large, MessageBudget::largeHolding);
    budget.hold(large, 0);
    EXPECT_EQ(trimsAfterAWhile(), 0) << "one still holds";
    budget.hold(small, 0);
    EXPECT_EQ(trimsAfterAWhile(), 1) << "all let go";
    budget.leave(small);
    EXPECT_EQ(trimsAfterAWhile(), 1) << "held little";
    budget.leave(large);
    EXPECT_EQ(trimsAfterAWhile(), 2) << "left after holding much";
}

} // namespace
