/*
 * Drives withDownloadRetries on a VirtualScheduler, so waits between attempts pass only when the
 * test advances virtual time. The fixture's operation fails a chosen number of times, or is
 * cancelled or fails for good on a chosen attempt, and records when each attempt ran. onRetry
 * records each retry's number and error, and run stores how the procedure ended in Outcome.
 */
#include "ModelPreparation/DownloadRetries.h"

#include "support/VirtualScheduler.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

struct Outcome {
    bool finished = false;
    std::optional<int> value;
    std::string error;
    bool cancelled = false;
};

// DownloadCancelled is caught before std::exception, so a cancellation is recorded as one even if
// it derives from std::exception; finished is set on every path.
QCoro::Task<> run(QCoro::Task<int> task, Outcome *outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (const DownloadCancelled &) {
        outcome->cancelled = true;
    } catch (const std::exception &error) {
        outcome->error = error.what();
    }
    outcome->finished = true;
}

class DownloadRetriesTest : public testing::Test {
protected:
    // Starts the procedure over an operation that fails `failures` times
    // (cancelled instead on attempt `cancelAt`, failing for good on attempt
    // `permanentAt`), recording when each attempt ran.
    void start(int failures, int cancelAt = 0, int permanentAt = 0)
    {
        std::function<void(int, const std::exception &)> onRetry = [this](int attempt, const std::exception &error) {
            retries.emplace_back(attempt, error.what());
        };
        // The lambda only forwards to the static attemptAt, whose parameters are copied into its
        // coroutine frame; a capturing coroutine lambda would read its captures from the closure
        // instead.
        std::function<QCoro::Task<int>()> operation = [this, failures, cancelAt, permanentAt]() -> QCoro::Task<int> {
            return attemptAt(this, failures, cancelAt, permanentAt);
        };
        // Held by the fixture so the running coroutine lives as long as the test.
        task.emplace(run(withDownloadRetries<int>(scheduler, std::move(onRetry), std::move(operation)), &outcome));
    }

    static QCoro::Task<int> attemptAt(DownloadRetriesTest *test, int failures, int cancelAt, int permanentAt)
    {
        // Attempts are numbered from 1 by how many have run so far.
        const int attempt = int(test->attemptTimes.size()) + 1;
        test->attemptTimes.push_back(test->scheduler.now() - test->startedAt);
        if (attempt == cancelAt)
            throw DownloadCancelled();
        if (attempt == permanentAt)
            throw EngineError(QStringLiteral("no such repository"), EngineError::Persistence::permanent);
        if (attempt <= failures)
            throw std::runtime_error("failure " + std::to_string(attempt));
        co_return 42;
    }

    VirtualScheduler scheduler;
    Instant startedAt = scheduler.now();
    std::vector<double> attemptTimes;
    std::vector<std::pair<int, std::string>> retries;
    Outcome outcome;
    std::optional<QCoro::Task<>> task;
};

TEST_F(DownloadRetriesTest, FourFailuresWaitTwoFourSixSecondsThenThrowTheLast)
{
    start(4);
    // 30 s covers the waits of 2, 4 and 6 s; after the fourth failure no attempt follows and its
    // error is thrown.
    scheduler.advance(30);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, "failure 4");
    EXPECT_EQ(attemptTimes, (std::vector<double>{0, 2, 6, 12}));
    // onRetry gets the number of the attempt about to run and the error of the one before it.
    EXPECT_EQ(retries,
              (std::vector<std::pair<int, std::string>>{{2, "failure 1"}, {3, "failure 2"}, {4, "failure 3"}}));
}

TEST_F(DownloadRetriesTest, ASuccessAfterFailuresReturnsItsResult)
{
    start(2);
    scheduler.advance(1.9);
    EXPECT_EQ(attemptTimes.size(), 1u); // still waiting the first 2 s
    scheduler.advance(10);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.value, 42);
    EXPECT_EQ(attemptTimes, (std::vector<double>{0, 2, 6}));
}

TEST_F(DownloadRetriesTest, ACancellationOrAPermanentFailureEndsAtOnceWithoutARetry)
{
    const struct {
        const char *name;
        int cancelAt;
        int permanentAt;
    } cases[] = {{"cancelled in the first attempt", 1, 0},
                 {"cancelled in the third", 3, 0},
                 {"no such repository in the first", 0, 1},
                 {"no such repository in the third", 0, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        attemptTimes.clear();
        retries.clear();
        // State is reset for each case, and start replaces the previous task.
        outcome = {};
        start(4, c.cancelAt, c.permanentAt);
        scheduler.advance(30);
        ASSERT_TRUE(outcome.finished);
        // The cancelled or permanently failed attempt is the last, so only the last - 1 retries
        // before it were announced.
        const int last = std::max(c.cancelAt, c.permanentAt);
        EXPECT_EQ(outcome.cancelled, c.cancelAt > 0);
        EXPECT_EQ(outcome.error, c.permanentAt > 0 ? "no such repository" : "");
        EXPECT_EQ(attemptTimes.size(), size_t(last)) << "no attempt after it";
        EXPECT_EQ(retries.size(), size_t(last - 1));
    }
}

} // namespace
