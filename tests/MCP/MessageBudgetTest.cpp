// One limit over what the exchanges of every server hold: the one holding
// the most lets go when they pass it.

#include "MCP/MessageBudget.h"

#include "MCP/FreedMemoryReturn.h"

#include "support/QtPrinters.h"
#include "support/VirtualScheduler.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBudget, TheHolderOfTheMostLetsGoWhenTheyPassTheLimitTogether)
{
    MessageBudget budget(100);
    QStringList told;
    const char *const names[] = {"a", "b", "c"};
    for (const char *name : names)
        budget.enter(name, [&, name] { told.append(QString::fromLatin1(name)); });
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
