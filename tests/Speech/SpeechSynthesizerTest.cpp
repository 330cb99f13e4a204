/*
 * Tests SpeechSynthesizer twice: against a scripted engine on a virtual scheduler, and against
 * eSpeak NG writing into a recording output. The fixture builds the synthesizer from a shared
 * engine, a scheduler and a temporary models folder. prepare() then pumps virtual time and the Qt
 * event loop until the model task finishes. Tests speak, end or fail readings through the scripted
 * synthesizer, and check completion counts, isSpeaking, emitted signals and Synthesizer log
 * messages. The voice catalogue is checked on its own.
 */
#include "Speech/SpeechSynthesizer.h"

#include "Core/LogStore.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/EngineError.h"
#include "Speech/VoiceCatalog.h"
#include "support/QtPrinters.h"
#include "support/RecordingAudioOutput.h"
#include "support/ScriptedSynthesisEngine.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Polls the condition every 5 ms while Qt delivers queued events, and stops once it holds or the
// deadline passes (10 s by default). A timeout is silent, so callers assert on the condition
// afterwards.
void processEventsUntil(const std::function<bool()> &condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(5);
}

// Keeps only Synthesizer-category messages, in log order, so entries from other categories never
// break the list comparisons.
QStringList synthesizerMessages()
{
    QStringList messages;
    for (const auto &entry : LogStore::instance().entries()) {
        if (entry.category == QLatin1String("Synthesizer"))
            messages << entry.message;
    }
    return messages;
}

// Lets a caller poll a flag instead of awaiting. The flag is set only after the inner task has
// finished, and its result is discarded.
template <typename T> QCoro::Task<> markDone(QCoro::Task<T> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

class SpeechSynthesizerTest : public testing::Test {
public:
    // LogStore is a process-wide instance, so each test starts from an empty log and compares only
    // its own messages.
    void SetUp() override { LogStore::instance().clear(); }

    // Model preparation may wait on the virtual scheduler, for example between download retries.
    // Each round therefore advances virtual time by 0.5 and yields 2 ms of real time for queued
    // events, giving up after 10 s. The wrapping task stays alive in this scope while it is
    // polled.
    void prepare()
    {
        bool done = false;
        QCoro::Task<> task = markDone(synthesizer.prepareModel(), &done);
        QDeadlineTimer deadline(10000);
        while (!done && !deadline.hasExpired()) {
            scheduler.advance(0.5);
            QTest::qWait(2);
        }
        ASSERT_TRUE(done);
    }
    // Gives queued events, such as a scripted reading's end, time to reach the synthesizer.
    void settle() { QTest::qWait(10); }
    // The scripted synthesizer inside the engine records each reading and lets a test end it, with
    // an optional error message.
    ScriptedSynthesizer &tts() { return *engine->synthesizer; }

    QTemporaryDir models;
    VirtualScheduler scheduler;
    std::shared_ptr<ScriptedSynthesisEngine> engine = std::make_shared<ScriptedSynthesisEngine>();
    // Members are initialised in declaration order, so models, scheduler and engine already exist
    // when the synthesizer is built from them.
    SpeechSynthesizer synthesizer{engine, scheduler, models.path()};
    int completions = 0;
    // Only counts calls, so each check can tell whether a completion ran zero, one or more times.
    SpeechSynthesizer::Completion countCompletion = [this] { ++completions; };
};

TEST_F(SpeechSynthesizerTest, CompletionContract)
{
    // Each case acts on the shared fixture; the loop then compares the completion count and
    // isSpeaking with the expected values.
    struct Case {
        const char *name;
        std::function<void(SpeechSynthesizerTest &)> act;
        int completions;
        bool speaking;
    };
    const Case cases[] = {
        {"natural end runs the completion once",
         [](SpeechSynthesizerTest &t) {
             t.synthesizer.speak("Hello there.", std::nullopt, t.countCompletion);
             t.tts().end(t.tts().readings.back());
             t.settle();
             t.tts().end(t.tts().readings.back()); // a late second end changes nothing
             t.settle();
         },
         1, false},
        {"engine failure still completes",
         [](SpeechSynthesizerTest &t) {
             t.synthesizer.speak("Hello there.", std::nullopt, t.countCompletion);
             // The second argument makes the reading end as a failure with this message.
             t.tts().end(t.tts().readings.back(), "device lost");
             t.settle();
         },
         1, false},
        {"cancel without completion drops it",
         [](SpeechSynthesizerTest &t) {
             t.synthesizer.speak("Hello there.", std::nullopt, t.countCompletion);
             t.synthesizer.cancel(false);
             EXPECT_FALSE(t.synthesizer.isSpeaking());
             EXPECT_EQ(t.tts().stops, 1);
             t.settle();
         },
         0, false},
        {"cancel with completion runs it before returning",
         [](SpeechSynthesizerTest &t) {
             t.synthesizer.speak("Hello there.", std::nullopt, t.countCompletion);
             t.synthesizer.cancel(true);
             EXPECT_EQ(t.completions, 1);
             t.synthesizer.cancel(true); // nothing pending any more
             t.settle();
         },
         1, false},
        {"a second speak takes over: only the second completion runs",
         [](SpeechSynthesizerTest &t) {
             int first = 0;
             // Counted apart from completions, so the case can show that the superseded reading's
             // completion never runs.
             t.synthesizer.speak("First.", std::nullopt, [&first] { ++first; });
             t.synthesizer.speak("Second.", std::nullopt, t.countCompletion);
             EXPECT_TRUE(t.synthesizer.isSpeaking());
             t.settle();
             EXPECT_TRUE(t.synthesizer.isSpeaking()) << "the stopped first reading must not end the second";
             t.tts().end(t.tts().readings.back());
             t.settle();
             EXPECT_EQ(first, 0);
         },
         1, false},
        {"white space only completes at once",
         [](SpeechSynthesizerTest &t) {
             t.synthesizer.speak(" \n\t ", std::nullopt, t.countCompletion);
             EXPECT_EQ(t.completions, 1);
             EXPECT_TRUE(t.tts().readings.empty());
         },
         1, false},
        {"an engine that fails at once completes inside speak",
         [](SpeechSynthesizerTest &t) {
             t.tts().failAtOnce = true;
             t.synthesizer.speak("Hello.", std::nullopt, t.countCompletion);
             EXPECT_EQ(t.completions, 1);
         },
         1, false},
        {"still speaking while the reading plays",
         [](SpeechSynthesizerTest &t) {
             t.synthesizer.speak("Hello.", std::nullopt, t.countCompletion);
             t.settle();
         },
         0, true},
    };
    // All cases share one fixture. The model is prepared only the first time, then any speech is
    // cancelled without completion. The scripted synthesizer is reset to defaults, which clears
    // flags such as failAtOnce and the stop count. Readings and the completion count are cleared
    // as well.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpeechSynthesizerTest &t = *this;
        if (!synthesizer.modelState().isReady())
            prepare();
        synthesizer.cancel(false);
        tts() = {};
        tts().readings.clear();
        completions = 0;
        c.act(t);
        EXPECT_EQ(completions, c.completions);
        EXPECT_EQ(synthesizer.isSpeaking(), c.speaking);
    }
}

// Leading and trailing white space is trimmed before reading. std::nullopt selects the catalogue
// default, serena, while an explicit string, even an empty one, is used as given.
TEST_F(SpeechSynthesizerTest, ReadsTheTrimmedTextWithTheDefaultOrGivenVoice)
{
    prepare();
    synthesizer.speak("  Hello.\n", std::nullopt);
    synthesizer.speak("Hi.", QStringLiteral("ryan"));
    synthesizer.speak("Hi.", QString());
    ASSERT_EQ(tts().readings.size(), 3u);
    EXPECT_EQ(tts().readings[0]->text, QStringLiteral("Hello."));
    EXPECT_EQ(tts().readings[0]->voice, QStringLiteral("serena"));
    EXPECT_EQ(tts().readings[1]->voice, QStringLiteral("ryan"));
    EXPECT_EQ(tts().readings[2]->voice, QString()) << "an empty identifier is passed on unchanged";
}

// prepare() is not called, so the model is not ready and speak must complete immediately instead
// of reading.
TEST_F(SpeechSynthesizerTest, SpeakingBeforeTheModelIsReadyCompletesAtOnceAndLogs)
{
    synthesizer.speak("Hello.", std::nullopt, countCompletion);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(synthesizer.isSpeaking());
    EXPECT_EQ(synthesizerMessages(), QStringList{"speak requested before the voice model was ready"});

    // Nothing is logged for white space, even before the model is ready.
    LogStore::instance().clear();
    synthesizer.speak("   ", std::nullopt, countCompletion);
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(synthesizerMessages().isEmpty());
}

TEST_F(SpeechSynthesizerTest, EngineFailureIsLogged)
{
    prepare();
    synthesizer.speak("Hello.", std::nullopt, countCompletion);
    tts().end(tts().readings.back(), "device lost");
    // The failed end reaches the synthesizer through events, so the test waits for the completion
    // before reading the log.
    processEventsUntil([&] { return completions == 1; });
    EXPECT_TRUE(synthesizerMessages().contains("speech failed: device lost"));
}

// Three changes are expected: true when the first reading starts, false when the second stops it,
// and true again as the second takes over.
TEST_F(SpeechSynthesizerTest, IsSpeakingIsPublishedFalseThenTrueWhenASecondReadingTakesOver)
{
    prepare();
    QSignalSpy spy(&synthesizer, &SpeechSynthesizer::isSpeakingChanged);
    synthesizer.speak("First.");
    synthesizer.speak("Second.");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toBool(), true);
    EXPECT_EQ(spy.at(1).at(0).toBool(), false);
    EXPECT_EQ(spy.at(2).at(0).toBool(), true);
}

// With four failing downloads, attempts 1 to 4 all fail. The log shows retries 2, 3 and 4, then
// the final failure. The next prepare starts again at attempt 1, succeeds, and reports full
// progress.
TEST_F(SpeechSynthesizerTest, PrepareRetriesThenFailsAndStartsOverOnTheNextCall)
{
    engine->failingDownloads = 4;
    QList<int> attempts;
    QObject::connect(&synthesizer, &SpeechSynthesizer::modelProgressChanged, &synthesizer,
                     [&](const ModelDownloadProgress &p) { attempts << p.attempt; });
    prepare();
    EXPECT_EQ(synthesizer.modelState(), ModelState::failed("offline"));
    EXPECT_EQ(synthesizerMessages(),
              (QStringList{"tts download attempt 2 after: offline", "tts download attempt 3 after: offline",
                           "tts download attempt 4 after: offline", "tts unavailable: offline"}));

    engine->failingDownloads = 0;
    LogStore::instance().clear();
    attempts.clear();
    prepare();
    EXPECT_EQ(synthesizer.modelState(), ModelState::ready());
    EXPECT_EQ(synthesizer.modelProgress(), ModelDownloadProgress{.fraction = 1});
    EXPECT_FALSE(attempts.contains(2)) << "a new preparation starts at attempt 1";
    EXPECT_EQ(synthesizerMessages(), QStringList{"tts ready, Scripted voices"});
}

// A failed load after a successful download leaves the state failed. The second prepare downloads
// again, and the third finds the model ready and does nothing, so two downloads are expected.
TEST_F(SpeechSynthesizerTest, PrepareWhileReadyDoesNothingAndALoadFailureIsReported)
{
    engine->loadFails = true;
    prepare();
    EXPECT_EQ(synthesizer.modelState(), ModelState::failed("corrupt voices"));
    engine->loadFails = false;
    prepare();
    prepare();
    EXPECT_EQ(engine->downloads, 2);
}

// Pins the catalogue's order, one complete entry, one display name and the default identifier.
TEST(VoiceCatalog, NineVoicesInOrderWithSerenaAsDefault)
{
    const QList<VoiceCatalog::Entry> entries = VoiceCatalog::entries();
    QStringList identifiers;
    for (const auto &entry : entries)
        identifiers << entry.identifier;
    EXPECT_EQ(identifiers,
              (QStringList{"ryan", "aiden", "ono-anna", "sohee", "eric", "dylan", "serena", "vivian", "uncle-fu"}));
    EXPECT_EQ(entries[2], (VoiceCatalog::Entry{"ono-anna", "Ono Anna",
                                               "Playful Japanese female voice with a light, nimble timbre."}));
    EXPECT_EQ(entries[8].name, QStringLiteral("Uncle Fu"));
    EXPECT_EQ(VoiceCatalog::defaultVoice, QStringLiteral("serena"));
}

// eSpeak NG into a recording output. eSpeak NG runs once per process, from
// one folder, so the suite shares its models folder.
class RealSynthesizerTest : public testing::Test {
protected:
    // Created once before any fixture reads models->path(), and deleted after the suite's last
    // test.
    static void SetUpTestSuite() { models = new QTemporaryDir; }
    static void TearDownTestSuite() { delete models; }
    void SetUp() override
    {
        LogStore::instance().clear();
        // Blocks on the real engine's preparation; every test requires a ready model.
        QCoro::waitFor(synthesizer.prepareModel());
        ASSERT_EQ(synthesizer.modelState(), ModelState::ready());
    }
    // Real synthesis and playback take longer than the scripted engine, hence the 30 s limit. The
    // completion flag is the only signal that the reading finished.
    void speakAndWait(const QString &text, std::optional<QString> voice)
    {
        bool done = false;
        synthesizer.speak(text, voice, [&] { done = true; });
        processEventsUntil([&] { return done; }, 30000);
        ASSERT_TRUE(done);
    }

    static inline QTemporaryDir *models = nullptr;
    std::shared_ptr<RecordingAudioOutput> output = std::make_shared<RecordingAudioOutput>();
    // Scheduler::system() runs in real time, unlike the virtual scheduler used with the scripted
    // engine.
    SpeechSynthesizer synthesizer{std::make_shared<ESpeakEngine>(output), Scheduler::system(), models->path()};
};

// Root mean square of 16-bit samples scaled by 32768, so full-scale output approaches 1.0. For
// samples {3277, -3277}: sqrt((3277² + 3277²)/2)/32768 ≈ 0.1. An empty clip gives 0 instead of
// dividing by zero.
double rms(const AudioClip &clip)
{
    double sum = 0;
    for (qint16 s : clip.samples)
        sum += double(s) * s;
    return clip.samples.empty() ? 0 : std::sqrt(sum / double(clip.samples.size())) / 32768.0;
}

TEST_F(RealSynthesizerTest, EveryCatalogueVoiceProducesAudibleSpeech)
{
    for (const auto &entry : VoiceCatalog::entries()) {
        SCOPED_TRACE(entry.identifier.toStdString());
        output->clips.clear();
        speakAndWait(QStringLiteral("Let us think this through together."), entry.identifier);
        ASSERT_EQ(output->clips.size(), 1u);
        EXPECT_GT(output->clips.front().seconds(), 1.0);
        // A level above 0.01 tells audible speech apart from near silence.
        EXPECT_GT(rms(output->clips.front()), 0.01);
    }
    EXPECT_TRUE(synthesizerMessages().filter("speech failed").isEmpty())
        << synthesizerMessages().join("\n").toStdString();
}

TEST_F(RealSynthesizerTest, VoicesDiffer)
{
    speakAndWait(QStringLiteral("One two three."), QStringLiteral("serena"));
    speakAndWait(QStringLiteral("One two three."), QStringLiteral("uncle-fu"));
    ASSERT_EQ(output->clips.size(), 2u);
    EXPECT_NE(output->clips[0].samples, output->clips[1].samples);
}

// An unknown identifier and an empty one both end in a logged speech failure with no clip. The
// completion still runs, because speakAndWait asserts it did.
TEST_F(RealSynthesizerTest, AnUnknownVoiceIsASpeechFailureNotTheLastVoice)
{
    for (const QString &voice : {QStringLiteral("nobody"), QString()}) {
        SCOPED_TRACE(voice.toStdString());
        LogStore::instance().clear();
        output->clips.clear();
        speakAndWait(QStringLiteral("Hello."), voice);
        EXPECT_TRUE(output->clips.empty());
        EXPECT_EQ(synthesizerMessages(),
                  QStringList{QStringLiteral("speech failed: The voice \"%1\" is not available.").arg(voice)});
    }
}

TEST_F(RealSynthesizerTest, MarkupIsReadAsPlainText)
{
    // Were this taken as SSML or phoneme input, nothing or something else
    // would be read; as text, the brackets are simply spoken around.
    speakAndWait(QStringLiteral("<speak>[[h@l'oU]]</speak>"), std::nullopt);
    ASSERT_EQ(output->clips.size(), 1u);
    EXPECT_GT(output->clips.front().seconds(), 0.3);
    EXPECT_TRUE(synthesizerMessages().filter("speech failed").isEmpty());
}

TEST_F(RealSynthesizerTest, CancelStopsPlaybackAtOnce)
{
    // The recording output keeps playing until it is stopped, so cancel has a playing clip to cut
    // off.
    output->endsAtOnce = false;
    int completions = 0;
    synthesizer.speak(QStringLiteral("A long answer that keeps going."), std::nullopt, [&] { ++completions; });
    processEventsUntil([&] { return output->isPlaying(); });
    ASSERT_TRUE(output->isPlaying());
    synthesizer.cancel(false);
    EXPECT_FALSE(output->isPlaying());
    EXPECT_FALSE(synthesizer.isSpeaking());
    // Leaves time for any late end event; the dropped completion must still not run.
    QTest::qWait(50);
    EXPECT_EQ(completions, 0);
}

} // namespace
