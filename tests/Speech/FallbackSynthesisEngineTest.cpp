#include "Speech/FallbackSynthesisEngine.h"

#include "Speech/SpeechSynthesizer.h"
#include "support/ScriptedSynthesisEngine.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Awaits the task and then raises the flag, so a loop that cannot co_await can poll for
// completion.
QCoro::Task<> markDone(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// The preferred engine's model is prepared with the usual retries; the
// stand-in reads once they are spent or the model does not load.
class FallbackSynthesisEngineTest : public testing::Test {
protected:
    void prepare(SpeechSynthesizer &voice)
    {
        bool done = false;
        // Kept in a local so the preparation stays alive while the loop below drives it.
        QCoro::Task<> task = markDone(voice.prepareModel(), &done);
        QDeadlineTimer deadline(30000);
        while (!done && !deadline.hasExpired()) {
            // Each round moves virtual time by 0.5 s so retry delays elapse, then waits 2 ms of
            // real time so queued work runs. The 30 s deadline is real time.
            scheduler.advance(0.5);
            QTest::qWait(2);
        }
        ASSERT_TRUE(done);
    }

    QTemporaryDir models;
    VirtualScheduler scheduler;
    std::shared_ptr<ScriptedSynthesisEngine> preferred = std::make_shared<ScriptedSynthesisEngine>();
    std::shared_ptr<ScriptedSynthesisEngine> standIn = std::make_shared<ScriptedSynthesisEngine>();
    // The synthesizer reads through this engine, and the tests ask the same object whether it fell
    // back.
    std::shared_ptr<FallbackSynthesisEngine> engine = std::make_shared<FallbackSynthesisEngine>(preferred, standIn);
    SpeechSynthesizer synthesizer{engine, scheduler, models.path()};
};

TEST_F(FallbackSynthesisEngineTest, ThePreferredEngineReadsOnceItsModelIsReady)
{
    preferred->failingDownloads = 2; // passes on the third attempt
    prepare(synthesizer);
    EXPECT_EQ(synthesizer.modelState().kind, ModelState::Kind::ready);
    EXPECT_FALSE(engine->fellBack());
    synthesizer.speak(QStringLiteral("Hello."));
    // Gives the event loop 10 ms of real time to hand the reading to an engine before the readings
    // are counted.
    QTest::qWait(10);
    EXPECT_EQ(preferred->synthesizer->readings.size(), 1u);
    EXPECT_TRUE(standIn->synthesizer->readings.empty());
}

TEST_F(FallbackSynthesisEngineTest, TheStandInReadsOnceEveryAttemptFailedOrTheModelDoesNotLoad)
{
    struct Case {
        const char *name;
        int failingDownloads;
        bool loadFails;
        int preferredDownloads;
    };
    const Case cases[] = {
        {"four failed downloads", 100, false, 4},
        {"a model that does not load", 0, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh engines and a local synthesizer for each row, so one row's fallback does not carry
        // into the next.
        preferred = std::make_shared<ScriptedSynthesisEngine>();
        standIn = std::make_shared<ScriptedSynthesisEngine>();
        engine = std::make_shared<FallbackSynthesisEngine>(preferred, standIn);
        SpeechSynthesizer voice{engine, scheduler, models.path()};
        preferred->failingDownloads = c.failingDownloads;
        preferred->loadFails = c.loadFails;
        prepare(voice);
        EXPECT_EQ(voice.modelState().kind, ModelState::Kind::ready);
        EXPECT_TRUE(engine->fellBack());
        EXPECT_EQ(preferred->downloads, c.preferredDownloads);
        voice.speak(QStringLiteral("Hello."));
        QTest::qWait(10);
        EXPECT_TRUE(preferred->synthesizer->readings.empty());
        EXPECT_EQ(standIn->synthesizer->readings.size(), 1u);
        voice.cancel(false);
    }
}

} // namespace
