/*
 * Tests the speech recognizer driver in three layers. First, a scripted engine checks the
 * utterance length floor, how texts are joined, silence cutting, failure logging, and the
 * preparation and download retry flow, all in virtual time. Second, whisper.cpp is served from a
 * loopback model hub. Third, PocketSphinx runs on its shipped recordings. The scripted fixture
 * builds one SpeechRecognizer on first use over a shared engine, a temporary models folder and a
 * VirtualScheduler, and runInVirtualTime drives a coroutine by advancing that scheduler until
 * markingDone sets its flag. Log checks read only "Whisper" entries from the LogStore, which is
 * cleared before each scripted test.
 */
#include "Speech/SpeechRecognizer.h"

#include "Core/LogStore.h"
#include "ModelPreparation/DownloadMeter.h"
#include "Platform/EngineError.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Platform/Resampler.h"
#include "Platform/WhisperCpp/WhisperCppEngine.h"
#include "Speech/CaptureError.h"
#include "models/WhisperModelWriter.h"
#include "support/FakeModelHub.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

// An engine whose downloads fail a chosen number of times and whose
// recognizer returns fixed texts, counting what it is asked.
class ScriptedRecognizerEngine final : public RecognizerEngine {
public:
    // Keeps a reference back to its engine, so the engine must outlive every recognizer it loads;
    // all counts land on the engine, where the tests read them.
    struct ScriptedRecognizer final : Recognizer {
        explicit ScriptedRecognizer(ScriptedRecognizerEngine &engine)
            : engine(engine)
        {
        }
        QStringList transcribe(const std::vector<float> &samples) override
        {
            // Overwritten on each call, so it holds only the size of the latest transcription's
            // input.
            engine.transcribedSamples = qsizetype(samples.size());
            ++engine.transcriptions;
            if (engine.transcriptionFails)
                throw EngineError(QStringLiteral("decoder broke"));
            return engine.texts;
        }
        ScriptedRecognizerEngine &engine;
    };

    QString defaultVariant() const override { return QStringLiteral("scripted"); }
    QString displayName() const override { return QStringLiteral("Scripted"); }
    qint64 modelSizeBytes() const override { return 0; }
    // Tests flip trimsSilence to switch the driver between cutting silence around speech and
    // passing the whole buffer.
    bool inventsTextInSilence() const override { return trimsSilence; }

    QString download(const QString &variant, const QString &base, const ProgressHandler &progress) override
    {
        // Attempts are numbered from 1 and counted across every preparation, so failingDownloads
        // counts downloads overall rather than per preparation.
        const int attempt = ++downloads;
        lastVariant = variant;
        // Publishes one progress report on every attempt, before the attempt can fail.
        progress({0.5, 0, 2});
        if (attempt <= failingDownloads)
            throw EngineError(QStringLiteral("network down %1").arg(attempt));
        // The returned folder is what load receives, which is why the test expects loadedFrom to
        // be models.path() + "/scripted".
        return base + "/" + variant;
    }
    std::shared_ptr<Recognizer> load(const QString &, const QString &folder) override
    {
        // Recorded before the failure check, so a failed load still shows the folder it was given.
        loadedFrom = folder;
        if (loadFails)
            throw EngineError(QStringLiteral("bad model"));
        return std::make_shared<ScriptedRecognizer>(*this);
    }

    bool trimsSilence = false;
    // The counters the tests read and reset are atomics; the remaining fields are plain settings
    // each test sets before acting.
    std::atomic<int> downloads = 0;
    int failingDownloads = 0;
    bool loadFails = false;
    QString lastVariant;
    QString loadedFrom;
    // The default single "hello" is the text most scripted cases expect back.
    QStringList texts{QStringLiteral("hello")};
    bool transcriptionFails = false;
    std::atomic<int> transcriptions = 0;
    std::atomic<qsizetype> transcribedSamples = 0;
};

// Builds a one-channel buffer, at 16 kHz unless told otherwise, which is the rate all the sample
// counts in these tests assume.
AudioBuffer monoBuffer(std::vector<float> samples, double rate = 16000)
{
    AudioBuffer buffer;
    buffer.sampleRate = rate;
    buffer.channels.push_back(std::move(samples));
    return buffer;
}

// Reads the file as 16-bit signed PCM in native byte order and scales by 1/32768, so 16384 becomes
// 0.5 and -32768 becomes -1. An odd trailing byte is dropped by the integer division, and an
// unreadable file gives an empty vector, which the callers assert against.
std::vector<float> readRaw16k(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size() / 2));
    const auto *pcm = reinterpret_cast<const qint16 *>(bytes.constData());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(pcm[i]) / 32768.0f;
    return samples;
}

// Sets *done only after the wrapped task has completed, so the flag pointer must stay valid until
// then. The void case needs its own branch because a void co_await has no value to keep.
template <typename T> QCoro::Task<T> markingDone(QCoro::Task<T> task, bool *done)
{
    if constexpr (std::is_void_v<T>) {
        co_await task;
        *done = true;
    } else {
        T value = co_await task;
        *done = true;
        co_return value;
    }
}

// Runs `task` to its end while virtual time moves on in steps of `step`.
template <typename T> T runInVirtualTime(VirtualScheduler &scheduler, QCoro::Task<T> task, double step = 0.5)
{
    bool done = false;
    QCoro::Task<T> wrapper = markingDone(std::move(task), &done);
    // A real-time cap of 20 s, so a task that never ends fails the expectation below instead of
    // hanging the loop.
    QDeadlineTimer deadline(20000);
    while (!done && !deadline.hasExpired()) {
        // Each step moves virtual time on; qWait then lets the real event loop run whatever that
        // released before the flag is checked again.
        scheduler.advance(step);
        QTest::qWait(5);
    }
    EXPECT_TRUE(done) << "task did not finish";
    // When the loop ended because the task finished, waitFor only collects the result that is
    // already there.
    return QCoro::waitFor(std::move(wrapper));
}

QList<LogStore::Entry> whisperEntries()
{
    QList<LogStore::Entry> found;
    for (const auto &entry : LogStore::instance().entries()) {
        if (entry.category == QLatin1String("Whisper"))
            found << entry;
    }
    return found;
}

class SpeechRecognizerTest : public testing::Test {
protected:
    // Clearing the log here means whisperEntries sees only what the current test produced.
    void SetUp() override { LogStore::instance().clear(); }

    SpeechRecognizer &recognizer()
    {
        // Created on first use with the fixture's engine, scheduler and models path, so a test can
        // set engine fields before anything uses them.
        if (!m_recognizer)
            m_recognizer = std::make_unique<SpeechRecognizer>(engine, scheduler, models.path());
        return *m_recognizer;
    }
    void prepareReady()
    {
        runInVirtualTime(scheduler, recognizer().prepare());
        // An ASSERT inside a helper only returns from the helper, so callers continue even when
        // preparation did not reach ready.
        ASSERT_EQ(recognizer().state(), ModelState::ready());
    }
    // Keeps in `reports` every progress value published from now on.
    void recordProgress()
    {
        // The recognizer itself is the connection's context, so the lambda is disconnected when
        // the recognizer is destroyed.
        QObject::connect(&recognizer(), &SpeechRecognizer::progressChanged, &recognizer(),
                         [this](const ModelDownloadProgress &progress) { reports << progress; });
    }

    QList<ModelDownloadProgress> reports;
    QTemporaryDir models;
    VirtualScheduler scheduler;
    std::shared_ptr<ScriptedRecognizerEngine> engine = std::make_shared<ScriptedRecognizerEngine>();
    // Declared last, so it is destroyed before the engine, scheduler and folder it was built from.
    std::unique_ptr<SpeechRecognizer> m_recognizer;
};

TEST_F(SpeechRecognizerTest, TranscribesOnlyUtterancesLongerThanAThirdOfASecondAndEmptiesTheBuffer)
{
    prepareReady();
    struct Case {
        qsizetype samples;
        QString expected;
        int transcriptions;
    };
    // The floor lies between 4800 and 4801 samples, that is 0.3 s at 16 kHz. Both 0 and 4800 give
    // empty text without calling the engine, while 4801 transcribes once.
    const Case cases[] = {{0, "", 0}, {4800, "", 0}, {4801, "hello", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        // Reset for each case, because the fixture's engine keeps counting across the loop.
        engine->transcriptions = 0;
        recognizer().append(monoBuffer(std::vector<float>(size_t(c.samples), 0.1f)));
        EXPECT_EQ(QCoro::waitFor(recognizer().finishUtterance()), c.expected);
        EXPECT_EQ(engine->transcriptions, c.transcriptions);
        EXPECT_EQ(recognizer().buffer().count(), 0);
    }
}

TEST_F(SpeechRecognizerTest, JoinsResultsWithOneSpaceAndTrims)
{
    prepareReady();
    struct Case {
        QStringList texts;
        QString expected;
    };
    // Pieces are joined with one space and only the result is trimmed. For example, " go forward "
    // and " ten meters\n" become " go forward   ten meters\n" and then "go forward   ten meters":
    // three inner spaces, one from each piece plus the joining one.
    const Case cases[] = {
        {{" go forward ", " ten meters\n"}, "go forward   ten meters"},
        {{"a", "", "b"}, "a  b"},
        {{"  ", "\n"}, ""},
        {{}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        engine->texts = c.texts;
        recognizer().append(monoBuffer(std::vector<float>(8000, 0.1f)));
        EXPECT_EQ(QCoro::waitFor(recognizer().finishUtterance()), c.expected);
    }
}

TEST_F(SpeechRecognizerTest, ForAnEngineThatInventsTextInSilenceTheSilenceAroundTheSpeechIsCut)
{
    prepareReady();
    struct Case {
        const char *name;
        bool trims;
        qsizetype leadingSilence, voice, trailingSilence;
        qsizetype transcribed; // 0: no transcription at all
    };
    // With cutting on, 10 s of leading silence shrinks to 4800 samples (0.3 s), and 2 s of
    // trailing silence shrinks to 8000 (0.5 s), around the 16000 of voice, giving 28800. Silence
    // alone is never transcribed, and with cutting off all 160000 + 16000 + 32000 = 208000 samples
    // pass.
    const Case cases[] = {
        {"speech after a long pause", true, 160000, 16000, 32000, 4800 + 16000 + 8000},
        {"silence only", true, 160000, 0, 0, 0},
        {"an engine that hears silence as silence", false, 160000, 16000, 32000, 208000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine->trimsSilence = c.trims;
        engine->transcriptions = 0;
        engine->transcribedSamples = 0;
        // Three separate appends, so the cutting has to act on the joined buffer and not on each
        // piece.
        recognizer().append(monoBuffer(std::vector<float>(size_t(c.leadingSilence), 0.0f)));
        recognizer().append(monoBuffer(std::vector<float>(size_t(c.voice), 0.1f)));
        recognizer().append(monoBuffer(std::vector<float>(size_t(c.trailingSilence), 0.0f)));
        EXPECT_EQ(QCoro::waitFor(recognizer().finishUtterance()), c.transcribed ? "hello" : "");
        EXPECT_EQ(engine->transcriptions, c.transcribed ? 1 : 0);
        EXPECT_EQ(engine->transcribedSamples, c.transcribed);
        EXPECT_EQ(recognizer().buffer().count(), 0);
    }
}

TEST_F(SpeechRecognizerTest, ATranscriptionFailureIsLoggedAndGivesEmptyText)
{
    prepareReady();
    engine->transcriptionFails = true;
    recognizer().append(monoBuffer(std::vector<float>(8000, 0.1f)));
    // A throwing transcription yields empty text but leaves the model ready, and its reason is
    // logged with a "transcription failed: " prefix.
    EXPECT_EQ(QCoro::waitFor(recognizer().finishUtterance()), QString());
    EXPECT_EQ(recognizer().state(), ModelState::ready());
    ASSERT_FALSE(whisperEntries().isEmpty());
    EXPECT_EQ(whisperEntries().last().message, QStringLiteral("transcription failed: decoder broke"));
}

TEST_F(SpeechRecognizerTest, BeforeTheModelIsReadyAudioIsDiscarded)
{
    // Audio appended before any prepare is dropped rather than kept for later.
    recognizer().append(monoBuffer(std::vector<float>(16000, 0.1f)));
    EXPECT_EQ(QCoro::waitFor(recognizer().finishUtterance()), QString());
    EXPECT_EQ(recognizer().buffer().count(), 0);
    EXPECT_EQ(engine->transcriptions, 0);
}

TEST_F(SpeechRecognizerTest, PrepareReportsFinalProgressThenLoadsAndLogsReadiness)
{
    recordProgress();
    runInVirtualTime(scheduler, recognizer().prepare());
    EXPECT_EQ(recognizer().state(), ModelState::ready());
    EXPECT_EQ(engine->lastVariant, QStringLiteral("scripted"));
    EXPECT_EQ(engine->loadedFrom, models.path() + "/scripted");
    // The final report is exactly a default progress with fraction 1, which the scripted engine
    // never sends itself.
    EXPECT_TRUE(reports.contains(ModelDownloadProgress{.fraction = 1}));
    ASSERT_FALSE(whisperEntries().isEmpty());
    EXPECT_EQ(whisperEntries().last().message, QStringLiteral("whisper ready, model scripted"));

    // Ready: a further prepare returns at once without reports.
    reports.clear();
    runInVirtualTime(scheduler, recognizer().prepare());
    EXPECT_TRUE(reports.isEmpty());
    // The download count stays at 1, so a prepare on a ready model does not download again.
    EXPECT_EQ(engine->downloads, 1);
}

TEST_F(SpeechRecognizerTest, PrepareWhilePreparingReturnsAtOnceWithoutReports)
{
    engine->failingDownloads = 1; // the first preparation then waits 2 s before its retry
    bool firstDone = false;
    QCoro::Task<> first = markingDone(recognizer().prepare(), &firstDone);
    QDeadlineTimer deadline(10000);
    // Real-time polling that does not advance virtual time, so the first preparation stays stuck
    // in its retry wait; the first Whisper log entry marks the failed attempt.
    while (whisperEntries().isEmpty() && !deadline.hasExpired())
        QTest::qWait(5); // until the first attempt has failed and the retry waits
    ASSERT_EQ(recognizer().state(), ModelState::preparing());
    ASSERT_EQ(engine->downloads, 1);

    recordProgress();
    bool secondDone = false;
    QCoro::Task<> second = markingDone(recognizer().prepare(), &secondDone);
    // Checked without running any loop: a prepare made while another is running completes at once.
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(recognizer().state(), ModelState::preparing());

    // Only now does virtual time move, which ends the wait and lets the second download succeed.
    runInVirtualTime(scheduler, std::move(first));
    EXPECT_EQ(recognizer().state(), ModelState::ready());
    EXPECT_EQ(engine->downloads, 2);
    // Only the first preparation reported: its second attempt, then its end.
    ASSERT_FALSE(reports.isEmpty());
    for (const ModelDownloadProgress &report : reports)
        EXPECT_TRUE(report.attempt == 2 || report == ModelDownloadProgress{.fraction = 1}) << report.attempt;
}

TEST_F(SpeechRecognizerTest, FourFailedDownloadsRetryWithWaitsThenFail)
{
    engine->failingDownloads = 4;
    const Instant start = scheduler.now();
    // A finer step of 0.25 s, so the measured waiting is close to the 12 s sum of the three waits.
    runInVirtualTime(scheduler, recognizer().prepare(), 0.25);
    EXPECT_EQ(engine->downloads, 4);
    EXPECT_GE(scheduler.now() - start, 12.0); // 2 + 4 + 6 s of waiting
    // The failed state carries the last attempt's error, not the first one.
    EXPECT_EQ(recognizer().state(), ModelState::failed(QStringLiteral("network down 4")));

    QStringList messages;
    for (const auto &entry : whisperEntries())
        messages << entry.message;
    EXPECT_EQ(messages, (QStringList{
                            "download attempt 2 after: network down 1",
                            "download attempt 3 after: network down 2",
                            "download attempt 4 after: network down 3",
                            "whisper unavailable: network down 4",
                        }));
}

TEST_F(SpeechRecognizerTest, AFailedPrepareStartsOverFromTheFirstAttempt)
{
    // The first preparation's only download succeeds and then the load fails, leaving
    // engine->downloads at 1 when the second preparation begins.
    engine->loadFails = true;
    runInVirtualTime(scheduler, recognizer().prepare());
    EXPECT_EQ(recognizer().state(), ModelState::failed(QStringLiteral("bad model")));

    engine->loadFails = false;
    engine->failingDownloads = 2; // counts from the first download overall
    recordProgress();
    runInVirtualTime(scheduler, recognizer().prepare());
    EXPECT_EQ(recognizer().state(), ModelState::ready());
    QList<int> attempts;
    QList<int> waitsBefore;
    for (const ModelDownloadProgress &report : reports) {
        attempts << report.attempt;
        if (report.isWaitingToRetry())
            waitsBefore << report.attempt;
    }
    // The second preparation had one failed download (the 2nd overall), then
    // waited for and succeeded on its own attempt 2. (Its attempt 1's report
    // shows only if it landed before that attempt failed.)
    EXPECT_EQ(waitsBefore, QList<int>{2});
    EXPECT_TRUE(attempts.contains(2));
    EXPECT_FALSE(attempts.contains(3));
}

TEST_F(SpeechRecognizerTest, AMissingModelsFolderThatCannotBeCreatedFails)
{
    // A regular file at the path the models folder needs as its parent, so that folder cannot be
    // created.
    QFile blocker(models.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SpeechRecognizer blocked(engine, scheduler, models.path() + "/file/Models");
    runInVirtualTime(scheduler, blocked.prepare());
    EXPECT_TRUE(blocked.state().isFailed());
    // No download is attempted when the folder cannot be made.
    EXPECT_EQ(engine->downloads, 0);
}

// whisper.cpp behind the driver, its model from a loopback hub named by the
// hub client's environment variable.
class WhisperCppDriverTest : public testing::Test {
protected:
    // Set before any hub client exists, so the engine's client reaches the fake hub; TearDown
    // removes it so later suites do not see it.
    void SetUp() override { qputenv(NetworkModelHubClient::endpointVariable, hub.endpoint().toUtf8()); }
    void TearDown() override { qunsetenv(NetworkModelHubClient::endpointVariable); }

    // Publishes the given bytes as the small English model's file and prepares on the system
    // scheduler in real time. The returned recognizer is either ready or failed.
    std::unique_ptr<SpeechRecognizer> recognizerServing(const QByteArray &content)
    {
        hub.addFile(QStringLiteral("tester/whisper"), QStringLiteral("ggml-test.bin"), content);
        WhisperCppEngine::Model model = WhisperCppEngine::Model::smallEnglish();
        model.repository = QStringLiteral("tester/whisper");
        model.file = QStringLiteral("ggml-test.bin");
        auto engine = std::make_shared<WhisperCppEngine>(model, NetworkModelHubClient::factory(), 1);
        auto recognizer = std::make_unique<SpeechRecognizer>(engine, Scheduler::system(), models.path());
        QCoro::waitFor(recognizer->prepare());
        return recognizer;
    }
    static QByteArray tinyModel()
    {
        // The temporary folder is removed on return, so the bytes are read back before then; any
        // failure gives an empty array.
        QTemporaryDir dir;
        if (!WhisperModelWriter::write(dir.filePath("m.bin"), WhisperModelWriter::Shape::tiny(),
                                       WhisperModelWriter::Weights::SaysHello))
            return {};
        QFile file(dir.filePath("m.bin"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    FakeModelHub hub;
    QTemporaryDir models;
};

TEST_F(WhisperCppDriverTest, TranscribesTheSpeechOfAnUtteranceThatFollowsALongSilence)
{
    const std::unique_ptr<SpeechRecognizer> recognizer = recognizerServing(tinyModel());
    ASSERT_EQ(recognizer->state(), ModelState::ready());
    EXPECT_FALSE(hub.requests().isEmpty());

    // 20 s of silence, 1 s of voice and 2 s of silence at 16 kHz, matching the shape of the
    // scripted silence-cutting case.
    recognizer->append(monoBuffer(std::vector<float>(16000 * 20, 0.0f)));
    recognizer->append(monoBuffer(std::vector<float>(16000, 0.1f)));
    recognizer->append(monoBuffer(std::vector<float>(16000 * 2, 0.0f)));
    EXPECT_EQ(QCoro::waitFor(recognizer->finishUtterance()), QString::fromLatin1(WhisperModelWriter::word));

    // Silence alone is not handed to Whisper.
    recognizer->append(monoBuffer(std::vector<float>(16000 * 20, 0.0f)));
    EXPECT_EQ(QCoro::waitFor(recognizer->finishUtterance()), QString());
}

TEST_F(WhisperCppDriverTest, AModelWhisperCannotReadFailsThePreparationWithItsReason)
{
    // Keeps only the first 48 bytes, so the served file ends early and the load has to fail with
    // that reason.
    const std::unique_ptr<SpeechRecognizer> recognizer = recognizerServing(tinyModel().left(48));
    ASSERT_TRUE(recognizer->state().isFailed());
    EXPECT_EQ(CaptureError::modelUnavailable(recognizer->state().message).description(),
              QStringLiteral("The speech model could not be loaded: ggml-test.bin is damaged: it ends early."));
}

// Whisper's models share their repository's folder: after a switch, the
// new model's download counts its own file, not the model kept beside it
// nor that one's partial download.
TEST_F(WhisperCppDriverTest, AModelsProgressCountsItsOwnFileAndNotAnotherModelsBesideIt)
{
    const QByteArray model = tinyModel();
    ASSERT_FALSE(model.isEmpty());
    const QString repository = QStringLiteral("tester/whisper");
    // The same models path and repository the engine uses, so the extra files sit in the folder it
    // downloads into.
    const QString folder = NetworkModelHubClient(models.path(), hub.endpoint()).snapshotFolder(repository);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Larger than the model downloaded, so any of its bytes counted shows.
    for (const char *other : {"ggml-small.en-q5_1.bin", "ggml-medium.bin.incomplete"}) {
        QFile file(folder + "/" + QLatin1String(other));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each extra file is 1 MiB larger than the model, so counting any of it would push a
        // report above the model's own size.
        ASSERT_EQ(file.write(QByteArray(model.size() + (1 << 20), 'w')), model.size() + (1 << 20));
    }
    const qint64 before = DownloadMeter::directorySize(folder);
    hub.addFile(repository, QStringLiteral("ggml-test.bin"), model);
    // The pace is a quarter of the file size, with 1 as the floor so a tiny model still gets a
    // nonzero value.
    hub.setPace(QStringLiteral("ggml-test.bin"), std::max<qint64>(model.size() / 4, 1));

    // A different stock model, with its repository and file pointed at the served test file.
    WhisperCppEngine::Model switched = WhisperCppEngine::Model::largeV3Turbo();
    switched.repository = repository;
    switched.file = QStringLiteral("ggml-test.bin");
    VirtualScheduler scheduler;
    SpeechRecognizer recognizer(std::make_shared<WhisperCppEngine>(switched, NetworkModelHubClient::factory(), 1),
                                scheduler, models.path());
    QList<ModelDownloadProgress> samples;
    QObject::connect(&recognizer, &SpeechRecognizer::progressChanged,
                     [&](const ModelDownloadProgress &progress) { samples << progress; });
    QCoro::Task<> preparing = recognizer.prepare();
    // Each turn a virtual second on, so the meter measures again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll advances virtual time by a second, and polling stops when preparation ends
            // or after 120 s of real time.
            scheduler.advance(1);
            return !recognizer.state().isPreparing();
        },
        120000));
    ASSERT_EQ(recognizer.state(), ModelState::ready()) << recognizer.state().message.toStdString();

    // How much the folder grew, which is the new file alone, since the two extra files keep their
    // size.
    const qint64 own = DownloadMeter::directorySize(folder) - before;
    ASSERT_GT(own, 0);
    qsizetype measured = 0;
    for (const ModelDownloadProgress &sample : samples) {
        EXPECT_LE(sample.downloadedBytes, own) << sample.summary().toStdString();
        // Counts the reports that saw any bytes, so the test also fails when nothing was measured
        // during the transfer.
        measured += sample.downloadedBytes > 0 ? 1 : 0;
    }
    EXPECT_GT(measured, 0) << "the download was measured as it went";
}

// The real engine on the recordings that ship with PocketSphinx.
class RealRecognizerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One folder and one prepared recognizer serve the whole suite. The recognizer is deleted
        // before the folder it uses.
        models = new QTemporaryDir;
        recognizer = new SpeechRecognizer(std::make_shared<PocketSphinxEngine>(), Scheduler::system(), models->path());
        QCoro::waitFor(recognizer->prepare());
    }
    static void TearDownTestSuite()
    {
        delete recognizer;
        delete models;
    }
    void SetUp() override
    {
        ASSERT_EQ(recognizer->state(), ModelState::ready());
        // Empties any audio an earlier test left buffered in the shared recognizer.
        recognizer->buffer().take();
    }

    static inline QTemporaryDir *models = nullptr;
    static inline SpeechRecognizer *recognizer = nullptr;
    // Read again for each test from the PocketSphinx install; it is empty if the file is missing.
    const std::vector<float> goForward = readRaw16k("/usr/share/pocketsphinx/test/data/goforward.raw");
};

TEST_F(RealRecognizerTest, TranscribesGoForward)
{
    ASSERT_FALSE(goForward.empty());
    // Fed in 2048-sample chunks, and std::min clamps the last one to the samples that remain.
    for (size_t at = 0; at < goForward.size(); at += 2048)
        recognizer->append(
            monoBuffer({goForward.begin() + at, goForward.begin() + std::min(at + 2048, goForward.size())}));
    EXPECT_EQ(QCoro::waitFor(recognizer->finishUtterance()), QStringLiteral("go forward ten meters"));
}

TEST_F(RealRecognizerTest, Transcribes48kHzStereoThroughTheResampler)
{
    Resampler up(48000);
    // The 16 kHz recording converted to 48 kHz, so the recognizer has to bring it back to 16 kHz
    // itself.
    const std::optional<AudioBuffer> high = up.convert(monoBuffer(goForward));
    ASSERT_TRUE(high);
    const std::vector<float> &left = high->channels.front();
    for (size_t at = 0; at < left.size(); at += 2048) {
        AudioBuffer stereo;
        stereo.sampleRate = 48000;
        stereo.channels.emplace_back(left.begin() + at, left.begin() + std::min(at + 2048, left.size()));
        // The right channel is the left one at 0.8 gain, so the two channels differ.
        stereo.channels.push_back(stereo.channels.front());
        for (float &s : stereo.channels.back())
            s *= 0.8f;
        recognizer->append(stereo);
    }
    // The buffer is measured in recognizer time, so it should hold the original recording's length
    // within 0.05 s.
    EXPECT_NEAR(recognizer->buffer().bufferedSeconds(), double(goForward.size()) / 16000, 0.05);
    EXPECT_EQ(QCoro::waitFor(recognizer->finishUtterance()), QStringLiteral("go forward ten meters"));
}

TEST_F(RealRecognizerTest, ModelLandsInTheModelsFolder)
{
    EXPECT_TRUE(QFile::exists(models->path() + "/pocketsphinx-en-us/en-us.lm.bin"));
    // No partial folder remains after the model is in place.
    EXPECT_FALSE(QFile::exists(models->path() + "/pocketsphinx-en-us.partial"));
}

} // namespace
