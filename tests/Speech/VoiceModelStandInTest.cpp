/*
 * Checks that a FallbackSynthesisEngine lets eSpeak NG read while the Qwen3-TTS model is still
 * being prepared, and lets the model read once it is ready. StandInVoice bundles a FakeModelHub, a
 * VirtualScheduler, one RecordingAudioOutput per engine and the SpeechSynthesizer. The tests call
 * prepareUntilDownloading, speak, then releaseUntilReady, and tell which engine read by which
 * output recorded a clip. Virtual time moves only when a wait advances the scheduler, so a test
 * that checks synthesizer state must poll through waitFor or advance the scheduler itself. The
 * last test swaps the model for PacedVoiceEngine over PacedSpeechGeneration, so a stopped window
 * can be held while the next reading is made.
 */
#include "ModelPreparation/DownloadMeter.h"
#include "ModelPreparation/ModelHubDownloader.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/Qwen3Tts/Qwen3TtsEngine.h"
#include "Platform/Qwen3Tts/Qwen3TtsSynthesizer.h"
#include "Speech/FallbackSynthesisEngine.h"
#include "Speech/SpeechSynthesizer.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"
#include "support/FakeModelHub.h"
#include "support/PacedSpeechGeneration.h"
#include "support/RecordingAudioOutput.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// These names must match both the files the hub serves and the files SetUpTestSuite writes with
// Qwen3TtsModelWriter, since the same constants name both.
const QString talkerFile = QStringLiteral("talker.gguf");
const QString projectorFile = QStringLiteral("mmproj-talker.gguf");
// Upper bound in real milliseconds for every qWaitFor: 120'000 ms is two minutes before a wait
// returns false and its assertion fails.
constexpr int deadlineMs = 120'000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file yields an empty array, which SetUp rejects, so a failed model write stops
    // each test before it starts.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::shared_ptr<RecordingAudioOutput> heldOutput()
{
    auto output = std::make_shared<RecordingAudioOutput>();
    // With endsAtOnce off, a clip stays playing until the test calls endPlayback, so the test
    // decides when a reading finishes.
    output->endsAtOnce = false;
    return output;
}

// Qwen3-TTS served by the loopback hub, with eSpeak NG as its stand-in,
// each on an output of its own so that what plays tells which one read.
// The talker's download is held until the test lets it go. eSpeak NG
// starts once per process, from one folder: every voice shares the models
// folder, each downloads from a repository of its own.
struct StandInVoice {
    // The talker is put on hold after both files are added, so its download cannot finish until
    // releaseUntilReady releases it.
    StandInVoice(const QString &models, const QByteArray &talker, const QByteArray &projector)
        : models(models)
    {
        hub.addFile(repository, talkerFile, talker);
        hub.addFile(repository, projectorFile, projector);
        hub.hold(talkerFile);
    }

    // Waits on `condition` with virtual time going on meanwhile.
    bool waitFor(const std::function<bool()> &condition)
    {
        // Each poll moves virtual time on by 0.5 before testing the condition, and qWaitFor spins
        // the event loop between polls, so scheduler timers and queued work both progress while
        // the test waits.
        return QTest::qWaitFor(
            [&] {
                scheduler.advance(0.5);
                return condition();
            },
            deadlineMs);
    }
    // Prepares the model until its talker is being downloaded.
    void prepareUntilDownloading()
    {
        // The task is kept in the member so the preparation it started is not dropped when this
        // call returns.
        preparing = synthesizer.prepareModel();
        // A request for the held talker proves preparation has reached the download and cannot
        // have finished, which makes the isPreparing check below reliable.
        ASSERT_TRUE(waitFor([&] { return hub.downloadRequests(talkerFile) > 0; }));
        ASSERT_TRUE(synthesizer.modelState().isPreparing());
    }
    void releaseUntilReady()
    {
        hub.release(talkerFile);
        // The wait ends on any end of preparation, failed or not, so the next assertion separately
        // requires readiness and prints the state's text if it is not ready.
        ASSERT_TRUE(waitFor([&] { return !synthesizer.modelState().isPreparing(); }));
        ASSERT_TRUE(synthesizer.modelState().isReady()) << synthesizer.modelState().toString().toStdString();
    }

    // Counter shared across every StandInVoice in the process: the first voice gets repository
    // "tester/qwen3-tts-tiny-1", the next "-2", so voices sharing the models folder download into
    // separate snapshot folders.
    static inline int voices = 0;
    const QString repository = QStringLiteral("tester/qwen3-tts-tiny-%1").arg(++voices);
    const QString models;
    // Members are initialized in declaration order, and the engine below reads repository and
    // hub.endpoint(), so those two must stay declared above it.
    FakeModelHub hub;
    VirtualScheduler scheduler;
    std::shared_ptr<RecordingAudioOutput> espeakOutput = heldOutput();
    std::shared_ptr<RecordingAudioOutput> qwenOutput = heldOutput();
    // The model engine is tried first with qwenOutput, and eSpeak NG falls back with espeakOutput.
    std::shared_ptr<FallbackSynthesisEngine> engine = std::make_shared<FallbackSynthesisEngine>(
        std::make_shared<Qwen3TtsEngine>(
            Qwen3TtsEngine::Model{hub.endpoint(), repository, "main", talkerFile, projectorFile, "Qwen3-TTS test", 1},
            NetworkModelHubClient::factory(), qwenOutput, 1),
        std::make_shared<ESpeakEngine>(espeakOutput));
    // Declared last because it takes the already constructed engine and scheduler.
    SpeechSynthesizer synthesizer{engine, scheduler, models};
    QCoro::Task<> preparing;
    int completions = 0;
    // Captures this, so the voice must outlive every reading given this completion.
    SpeechSynthesizer::Completion countCompletion = [this] { ++completions; };
};

class VoiceModelStandInTest : public testing::Test {
protected:
    // The tiny model is written once per suite into a directory removed when this function
    // returns; only its bytes are kept, and each voice serves them from its hub.
    static void SetUpTestSuite()
    {
        QTemporaryDir dir;
        Qwen3TtsModelWriter::write(TinyModel::vocabularyFile(), dir.filePath(talkerFile), dir.filePath(projectorFile),
                                   Qwen3TtsModelWriter::tiny(), 5);
        talker = readFile(dir.filePath(talkerFile));
        projector = readFile(dir.filePath(projectorFile));
        // Heap-allocated so one models folder outlives each test and is shared by all of them
        // until TearDownTestSuite deletes it.
        models = new QTemporaryDir;
    }
    static void TearDownTestSuite() { delete models; }
    void SetUp() override
    {
        // Stops a test at once if the suite setup could not produce model bytes.
        ASSERT_FALSE(talker.isEmpty());
        ASSERT_FALSE(projector.isEmpty());
    }

    static inline QByteArray talker;
    static inline QByteArray projector;
    static inline QTemporaryDir *models = nullptr;
};

// The voice model's progress counts its own files alone, not the stand-in's
// data or another model's beside them.
TEST_F(VoiceModelStandInTest, ESpeakNgReadsWhileTheModelDownloadsAndQwen3TtsOnceItIsReady)
{
    StandInVoice voice(models->path(), talker, projector);
    // A file outside the voice's snapshot, larger than both model files together by 1 << 20
    // (1,048,576) bytes; if progress summed the whole models folder, a sample would exceed `own`
    // below.
    const QString other = models->filePath(QStringLiteral("models/another/model"));
    ASSERT_TRUE(QDir().mkpath(other));
    QFile otherModel(other + "/weights.bin");
    ASSERT_TRUE(otherModel.open(QIODevice::WriteOnly));
    ASSERT_EQ(otherModel.write(QByteArray(talker.size() + projector.size() + (1 << 20), 'w')),
              talker.size() + projector.size() + (1 << 20));
    otherModel.close();
    QList<ModelDownloadProgress> samples;
    // Records every progress sample emitted for the whole test, during the download and after.
    QObject::connect(&voice.synthesizer, &SpeechSynthesizer::modelProgressChanged,
                     [&](const ModelDownloadProgress &progress) { samples << progress; });
    voice.prepareUntilDownloading();
    // The talker is still held here, so this reading can only be served by eSpeak NG.
    voice.synthesizer.speak(QStringLiteral("Hello there."), std::nullopt, voice.countCompletion);
    ASSERT_TRUE(voice.waitFor([&] { return voice.espeakOutput->isPlaying(); }));
    ASSERT_EQ(voice.espeakOutput->clips.size(), 1u);
    EXPECT_GT(voice.espeakOutput->clips.front().seconds(), 0.2);
    EXPECT_TRUE(voice.synthesizer.isSpeaking());
    EXPECT_TRUE(voice.synthesizer.modelState().isPreparing()) << "the state shown is the voice model's";
    // Playback was held open; ending it lets the synthesizer finish the reading and call
    // countCompletion.
    voice.espeakOutput->endPlayback();
    ASSERT_TRUE(voice.waitFor([&] { return voice.completions == 1; }));
    EXPECT_FALSE(voice.synthesizer.isSpeaking());

    voice.releaseUntilReady();
    EXPECT_FALSE(voice.engine->fellBack());
    // A fresh downloader over the same models folder and endpoint locates this voice's snapshot,
    // whose size is the upper bound for every sample.
    const qint64 own = DownloadMeter::directorySize(
        ModelHubDownloader(NetworkModelHubClient::factory(), voice.models, voice.hub.endpoint())
            .snapshotFolder(voice.repository));
    qsizetype measured = 0;
    for (const ModelDownloadProgress &sample : samples) {
        EXPECT_LE(sample.downloadedBytes, own) << sample.summary().toStdString();
        // Counts samples with bytes downloaded, to show progress was reported while the download
        // ran and not only at its end.
        measured += sample.downloadedBytes > 0 ? 1 : 0;
    }
    EXPECT_GT(measured, 0) << "the download was measured as it went";
    // A named voice is passed this time; the eSpeak NG clip count staying at 1 shows the model,
    // not the fallback, read it.
    voice.synthesizer.speak(QStringLiteral("Hello again."), QStringLiteral("sohee"), voice.countCompletion);
    ASSERT_TRUE(voice.waitFor([&] { return voice.qwenOutput->isPlaying(); }));
    EXPECT_FALSE(voice.qwenOutput->clips.front().samples.empty());
    EXPECT_EQ(voice.espeakOutput->clips.size(), 1u);
    voice.synthesizer.cancel(false);
    EXPECT_FALSE(voice.qwenOutput->isPlaying());
}

// The model becomes ready while eSpeak NG reads: that reading is neither
// cut off nor taken over, and a stop still reaches it.
TEST_F(VoiceModelStandInTest, AReadingUnderWayWhenTheModelBecomesReadyIsReadWholeOrStoppedAsAny)
{
    // Each pass builds a fresh StandInVoice, so it gets a new repository and starts with empty
    // outputs and counters.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped after the switch" : "read to its end");
        StandInVoice voice(models->path(), talker, projector);
        voice.prepareUntilDownloading();
        voice.synthesizer.speak(QStringLiteral("A reading that began before the model was ready."), std::nullopt,
                                voice.countCompletion);
        ASSERT_TRUE(voice.waitFor([&] { return voice.espeakOutput->isPlaying(); }));
        // Taken before readiness so the check after it proves the model becoming ready did not
        // stop the reading under way.
        const int stopsBefore = voice.espeakOutput->stops;

        voice.releaseUntilReady();
        EXPECT_TRUE(voice.espeakOutput->isPlaying());
        EXPECT_EQ(voice.espeakOutput->stops, stopsBefore);
        EXPECT_TRUE(voice.synthesizer.isSpeaking());
        EXPECT_EQ(voice.completions, 0);
        if (stopped) {
            voice.synthesizer.cancel(false);
            EXPECT_FALSE(voice.espeakOutput->isPlaying()) << "the stop reached the stand-in's reading";
            EXPECT_FALSE(voice.synthesizer.isSpeaking());
        } else {
            voice.espeakOutput->endPlayback();
            ASSERT_TRUE(voice.waitFor([&] { return voice.completions == 1; }));
        }
        EXPECT_EQ(voice.espeakOutput->clips.size(), 1u);
        EXPECT_TRUE(voice.qwenOutput->clips.empty());
        // Stopping the reading does not count a completion; reading it to the end counts one.
        EXPECT_EQ(voice.completions, stopped ? 0 : 1);
    }
}

// A voice model over the paced stand-in voice, ready at once.
class PacedVoiceEngine final : public SynthesisEngine {
public:
    // Ready at once: it reports no size, its download returns the base folder without fetching,
    // and load wraps the paced generation in a Qwen3TtsSynthesizer playing on the given output.
    PacedVoiceEngine(std::shared_ptr<PacedSpeechGeneration> voice, std::shared_ptr<AudioOutput> output)
        : m_voice(std::move(voice))
        , m_output(std::move(output))
    {
    }
    QString displayName() const override { return QStringLiteral("Paced voice"); }
    qint64 modelSizeBytes() const override { return 0; }
    QString download(const QString &base, const ProgressHandler &) override { return base; }
    std::shared_ptr<Synthesizer> load(const QString &) override
    {
        return std::make_shared<Qwen3TtsSynthesizer>(m_voice, m_output);
    }

private:
    const std::shared_ptr<PacedSpeechGeneration> m_voice;
    const std::shared_ptr<AudioOutput> m_output;
};

// A stop cannot cut the codec's decoding of a window short: the reading
// after it does not wait for that, eSpeak NG reads it meanwhile, and the
// voice model reads again once it is free.
TEST_F(VoiceModelStandInTest, AReadingRightAfterAStopIsReadByESpeakNgWhileTheModelEndsTheStoppedOne)
{
    auto voice = std::make_shared<PacedSpeechGeneration>();
    // With holdWindows on, a window stays waiting until releaseWindow, so the stopped reading is
    // still being decoded when the next reading starts.
    voice->holdWindows = true;
    VirtualScheduler scheduler;
    auto espeakOutput = heldOutput();
    auto modelOutput = heldOutput();
    auto engine = std::make_shared<FallbackSynthesisEngine>(std::make_shared<PacedVoiceEngine>(voice, modelOutput),
                                                            std::make_shared<ESpeakEngine>(espeakOutput));
    SpeechSynthesizer synthesizer(engine, scheduler, models->path());
    // The only wait that advances virtual time; the waits after it poll outputs and the paced
    // voice directly.
    QCoro::Task<> preparing = synthesizer.prepareModel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            scheduler.advance(0.5);
            return synthesizer.modelState().isReady();
        },
        deadlineMs));

    synthesizer.speak(QStringLiteral("A long answer read by the voice model."));
    // One waiting window means the model has started the first reading, which the cancel then
    // stops mid-window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice->windowsWaiting() == 1; }, deadlineMs));
    synthesizer.cancel(false);
    synthesizer.speak(QStringLiteral("The next answer."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return espeakOutput->isPlaying(); }, deadlineMs));
    EXPECT_EQ(voice->windowsWaiting(), 1) << "eSpeak NG read while the stopped window was still computed";
    EXPECT_TRUE(synthesizer.isSpeaking());
    synthesizer.cancel(false);

    // Windows are no longer held and generation runs at a factor of 0.01 before the held window is
    // released, so the stopped reading can end.
    voice->holdWindows = false;
    voice->realTimeFactor = 0.01;
    voice->releaseWindow();
    // Only after that reading has ended is the model free, and the next speak is expected on
    // modelOutput with no new eSpeak NG clip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice->readsEnded() == 1; }, deadlineMs));
    synthesizer.speak(QStringLiteral("Read by the model again."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return modelOutput->isPlaying(); }, deadlineMs));
    EXPECT_EQ(espeakOutput->clips.size(), 1u);
    synthesizer.cancel(false);
}

} // namespace
