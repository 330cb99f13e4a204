// A first run as a person has it: the models come from the model hub (here a
// loopback one serving the tests' own tiny models) through the real hub
// client, onboarding is completed, and an echo session is spoken to. And a
// first run with the hub out of reach.

#include "AccessibilityBus.h"
#include "EndToEndDesktop.h"
#include "ProcessorTime.h"

#include "Backends/LocalBackend.h"
#include "RecognizerEngineChoice.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/SqliteFile.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"
#include "models/WhisperModelWriter.h"
#include "support/FakeModelHub.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

const QString artifacts = QStringLiteral(PONDERLY_BINARY_DIR "/artifacts");

// The processor time the three models' downloads, checks and loads may take
// from the launch, and the echo of one short utterance from its segment:
// about ten times what they took beside other work (the engines' threads
// spin while they wait for each other, so a busy machine costs them more).
constexpr double preparationProcessorSeconds = 300;
constexpr double echoProcessorSeconds = 300;

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Streams of the application's process on the test audio server's null
// sink, as "<index> <corked>" lines.
QStringList playbackStreams(qint64 pid)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    pactl.waitForFinished(upDeadline);
    QStringList streams;
    QString index;
    QString corked;
    for (const QString &raw : QString::fromUtf8(pactl.readAllStandardOutput()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Sink Input #")))
            index = line.mid(12);
        else if (line.startsWith(QLatin1String("Corked:")))
            corked = line.mid(7).trimmed();
        else if (line == QStringLiteral("application.process.id = \"%1\"").arg(pid))
            streams << index + QLatin1Char(' ') + corked;
    }
    return streams;
}

bool isPlaying(qint64 pid)
{
    return playbackStreams(pid).filter(QStringLiteral(" no")).size() > 0;
}

QString listed(const QList<AccessibilityBus::Text> &texts)
{
    QStringList lines;
    for (const AccessibilityBus::Text &text : texts)
        lines << text.role + QStringLiteral(": ") + text.text;
    return lines.join(u'\n');
}

// How every view names the speech model in a sentence about it.
QString speechSubject()
{
    return QStringLiteral("The speech model (%1)").arg(RecognizerEngineChoice::named({})->displayName());
}

// The showing text that says `model` failed, with the reason after it;
// null when there is none.
const AccessibilityBus::Text *failureNaming(const QList<AccessibilityBus::Text> &texts, const QString &model)
{
    const QString failed = model + QStringLiteral(" could not be loaded: ");
    for (const AccessibilityBus::Text &text : texts) {
        const qsizetype at = text.text.indexOf(failed);
        if (at >= 0 && !text.text.mid(at + failed.size()).trimmed().isEmpty())
            return &text;
    }
    return nullptr;
}

// The onboarding window as a screen reader reads it, once both downloaded
// models have failed: each failed row names its model and the reason, offers
// "Try again", and says nothing of downloading. (The voice, copied from the
// system, may still be on its way.)
void expectBothDownloadsShownFailed(const AccessibilityBus &bus, qint64 pid)
{
    const QString speechModel = speechSubject();
    const QString languageModel = LocalBackend::modelTitle();
    QList<AccessibilityBus::Text> texts;
    const bool shown = QTest::qWaitFor(
        [&] {
            texts = bus.showingTexts(pid, QStringLiteral("Welcome to Ponderly"));
            return failureNaming(texts, speechModel) && failureNaming(texts, languageModel);
        },
        upDeadline);
    ASSERT_TRUE(shown) << "the window reads:\n" << listed(texts).toStdString();
    const AccessibilityBus::Text *speech = failureNaming(texts, speechModel);
    const AccessibilityBus::Text *language = failureNaming(texts, languageModel);
    EXPECT_NE(speech->parent, language->parent) << "one row for each model";
    for (const AccessibilityBus::Text *failure : {speech, language}) {
        SCOPED_TRACE(failure->text.toStdString());
        EXPECT_EQ(failure->text.count(QStringLiteral("could not be loaded")), 1);
        QStringList row;
        for (const AccessibilityBus::Text &text : texts) {
            if (text.parent == failure->parent)
                row << text.role + QStringLiteral(": ") + text.text;
        }
        EXPECT_TRUE(row.contains(QStringLiteral("push button: Try again"))) << row.join(u'\n').toStdString();
        EXPECT_TRUE(row.filter(QStringLiteral("Downloading")).isEmpty()) << row.join(u'\n').toStdString();
    }
}

// One line of a window over time, as a screen reader reads it: every
// change in order ("" while no such line shows).
struct Timeline {
    QStringList changes;
    void note(const QString &now)
    {
        if (changes.isEmpty() || changes.last() != now)
            changes << now;
    }
    QString last() const { return changes.value(changes.size() - 1); }
    std::string told() const { return ("\n  " + changes.join(QStringLiteral("\n  "))).toStdString(); }
};

// The first showing text that speaks of `subject`, lines joined; "" when none.
const AccessibilityBus::Text *textAbout(const QList<AccessibilityBus::Text> &texts, const QString &subject)
{
    for (const AccessibilityBus::Text &text : texts) {
        if (text.role == QStringLiteral("label") && text.text.contains(subject))
            return &text;
    }
    return nullptr;
}

QString lineAbout(const QList<AccessibilityBus::Text> &texts, const QString &subject)
{
    const AccessibilityBus::Text *text = textAbout(texts, subject);
    return text ? text->text.simplified() : QString();
}

// The "Try again" beside `line`; null when there is none.
const AccessibilityBus::Text *tryAgainBeside(const QList<AccessibilityBus::Text> &texts,
                                             const AccessibilityBus::Text *line)
{
    if (!line)
        return nullptr;
    for (const AccessibilityBus::Text &text : texts) {
        if (text.role == QStringLiteral("push button") && text.text == QStringLiteral("Try again")
            && text.parent == line->parent)
            return &text;
    }
    return nullptr;
}

class PonderlyFirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestAudioPipe::isAvailable())
            GTEST_SKIP() << "no PulseAudio pipe source (run under scripts/with-test-services)";
        pipe = TestAudioPipe::open();
        ASSERT_TRUE(pipe) << "the test audio pipe could not be opened";
        microphone = std::make_unique<Microphone>(*pipe);
        const QString down = desktop.start();
        ASSERT_TRUE(down.isEmpty()) << down.toStdString();
        home = std::make_unique<AppHome>(desktop);
        // The engines share the machine with the other tests.
        home->environment.insert(QStringLiteral("PONDERLY_ENGINE_THREADS"), QStringLiteral("2"));
    }

    // The reading may take `firstSoundPerPreparation` times the processor
    // time the models' preparation took to its first sound. With
    // `quitWhileComputing`, the application is quit as soon as the echo is
    // stored, while the voice computes it.
    void echoReadAloudAfterOnboarding(FakeModelHub &hub, const QString &onboardingShot,
                                      double firstSoundPerPreparation = 1, bool quitWhileComputing = false);

    // Qwen3-TTS reads, from the tiny pair the hub serves.
    void serveQwen3Tts(FakeModelHub &hub)
    {
        const QString repository = QStringLiteral("tester/qwen3-tts");
        for (const QString &file : {qwen3TtsTalker, qwen3TtsProjector})
            hub.addFile(repository, file, contents(models.filePath(file)));
        home->environment.insert(QStringLiteral("PONDERLY_VOICE_ENGINE"), QStringLiteral("qwen3-tts"));
        home->environment.insert(QStringLiteral("PONDERLY_VOICE_MODEL_REPOSITORY"), repository);
    }
    void writeQwen3Tts()
    {
        Qwen3TtsModelWriter::write(TinyModel::vocabularyFile(), models.filePath(qwen3TtsTalker),
                                   models.filePath(qwen3TtsProjector), Qwen3TtsModelWriter::tiny(), 5);
    }
    static inline const QString qwen3TtsTalker = QStringLiteral("Qwen3-TTS-12Hz-0.6B-CustomVoice-Q8_0.gguf");
    static inline const QString qwen3TtsProjector = QStringLiteral("mmproj-Qwen3-TTS-12Hz-0.6B-CustomVoice-Q8_0.gguf");

    // The hub's address leads nowhere: every download fails at once.
    void goOffline()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        home->environment.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    // The hub serves the real file names: a Whisper model whose greedy
    // decoding says "hello" on any audio, and a tiny random-weight language
    // model (its answer is no language, but it is deterministic and stored).
    // Returns the language model's size; 0 when a model could not be made.
    qint64 serveTheTestModels(FakeModelHub &hub)
    {
        const QString speechModel = models.filePath(QStringLiteral("speech.bin"));
        if (!WhisperModelWriter::write(speechModel, WhisperModelWriter::Shape::tinyMultilingual(),
                                       WhisperModelWriter::Weights::SaysHello))
            return 0;
        hub.addFile(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-small.en-q5_1.bin"),
                    contents(speechModel));
        const QByteArray languageModel = contents(TinyModel::file());
        hub.addFile(QStringLiteral("unsloth/Qwen3.5-4B-GGUF"), QStringLiteral("Qwen3.5-4B-Q4_K_M.gguf"), languageModel);
        home->environment.insert(QStringLiteral("HF_ENDPOINT"), hub.endpoint());
        return languageModel.size();
    }

    // The application's windows as a screen reader reads them; none when
    // the session has no accessibility bus (a failure).
    std::optional<AccessibilityBus> screenReader()
    {
        QString noBus;
        std::optional<AccessibilityBus> bus = AccessibilityBus::open(noBus);
        EXPECT_TRUE(bus) << noBus.toStdString();
        home->environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return bus;
    }

    // Echo sessions by default, optionally read aloud, after the shortest
    // pause the settings offer.
    void preferEcho(bool readAloud = false)
    {
        PreferenceStore store(home->preferences());
        Preferences preferences(store);
        preferences.setDefaultSessionMode(SessionMode::echo);
        preferences.setSpeakResponses(readAloud);
        preferences.setSilenceBeforePauseSeconds(10);
    }

    void screenshot(const QString &window, const QString &name)
    {
        QDir().mkpath(artifacts);
        const QImage image = desktop.steadyGrab(desktop.geometry(window));
        ASSERT_FALSE(image.isNull()) << name.toStdString() << " never stopped changing";
        EXPECT_TRUE(image.save(artifacts + QLatin1Char('/') + name));
    }

    std::unique_ptr<TestAudioPipe> pipe;
    std::unique_ptr<Microphone> microphone;
    Desktop desktop;
    std::unique_ptr<AppHome> home;
    QTemporaryDir models;
};

} // namespace

// The first run of ModelsFromTheHub…: onboarding with the models `hub`
// serves, then an echo read aloud and speech over it.
void PonderlyFirstRun::echoReadAloudAfterOnboarding(FakeModelHub &hub, const QString &onboardingShot,
                                                    double firstSoundPerPreparation, bool quitWhileComputing)
{
    ASSERT_GT(serveTheTestModels(hub), 0);
    // Echo sessions, read aloud.
    preferEcho(true);

    RunningApp app(desktop, home->environment);
    ASSERT_FALSE(app.waitForTrayIcon().isEmpty()) << "no Ponderly icon in the tray\n"
                                                  << app.child().report().toStdString();

    // Onboarding: "Get started" (Return) takes once all three models are ready.
    QStringList onboarding;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            onboarding = app.visibleWindows(QStringLiteral("Welcome to Ponderly"));
            return !onboarding.isEmpty();
        },
        upDeadline))
        << app.child().report().toStdString();
    // Downloads, and each model's check and load: counted in the processor
    // time they had, which a busy machine hands out slowly.
    const qint64 pid = app.child().process().processId();
    ASSERT_TRUE(ProcessorTime::waitWhileWorking(
        pid, [&] { return app.logged(QStringLiteral("tts ready")) || !app.child().isRunning(); },
        preparationProcessorSeconds))
        << "processor time " << ProcessorTime::of(pid).value_or(-1) << " s\n"
        << app.child().report().toStdString();
    const double preparation = ProcessorTime::of(pid).value_or(0);
    std::printf("models ready after %.1f s of processor time\n", preparation);
    const QString log = app.log();
    ASSERT_TRUE(log.contains(QStringLiteral("whisper ready")) && log.contains(QStringLiteral("local model ready")))
        << app.child().report().toStdString();
    // The voice engine chosen reads, not its stand-in.
    EXPECT_FALSE(log.contains(QStringLiteral("; reading with"))) << log.toStdString();
    EXPECT_GT(hub.downloadRequests(QStringLiteral("ggml-small.en-q5_1.bin")), 0);
    EXPECT_GT(hub.downloadRequests(QStringLiteral("Qwen3.5-4B-Q4_K_M.gguf")), 0);
    screenshot(onboarding.first(), onboardingShot);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (app.visibleWindows(QStringLiteral("Welcome to Ponderly")).isEmpty())
                return true;
            desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), onboarding.first()});
            desktop.key(QStringLiteral("Return"));
            return app.visibleWindows(QStringLiteral("Welcome to Ponderly")).isEmpty();
        },
        upDeadline))
        << "Return did not finish onboarding";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return contents(home->preferences()).contains("hasCompletedOnboarding"); }, upDeadline));

    // A session in echo mode: one utterance, then the pause.
    desktop.key(QStringLiteral("ctrl+alt+d"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.logged(QStringLiteral("capture started")); }, upDeadline))
        << app.log().toStdString();
    EXPECT_TRUE(app.logged(QStringLiteral("startSession(mode: echo)")));
    microphone->say(TestAudioPipe::recording(QStringLiteral("goforward.raw")));

    // The echo is stored with the session and read aloud: after the pause,
    // the tiny language model's echo of one short utterance.
    SqliteFile file(home->database());
    QStringList responses;
    const double echoFrom = ProcessorTime::of(pid).value_or(0);
    ASSERT_TRUE(ProcessorTime::waitWhileWorking(
        pid,
        [&] {
            responses = file.rows(QStringLiteral("SELECT kind, over_text, length(trim(text)) > 0 FROM responses"));
            return !responses.isEmpty() || !app.child().isRunning();
        },
        echoProcessorSeconds))
        << "processor time " << ProcessorTime::of(pid).value_or(-1) - echoFrom << " s\n"
        << app.log().toStdString();
    std::printf("echo stored after %.1f s of processor time\n", ProcessorTime::of(pid).value_or(0) - echoFrom);
    EXPECT_EQ(responses, QStringList{QStringLiteral("echo|hello|1")}) << app.log().toStdString();
    EXPECT_EQ(file.rows(QStringLiteral("SELECT text FROM segments ORDER BY ordinal")),
              QStringList{QStringLiteral("hello")});
    if (quitWhileComputing) {
        // Quit from the popover while the voice computes (a window's
        // decoding cannot be cut short): the process ends all the same.
        ASSERT_TRUE(app.clickIconUntilPopover(true)) << app.child().report().toStdString();
        desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), app.visiblePopover()});
        const bool sounded = isPlaying(pid);
        QElapsedTimer quitting;
        quitting.start();
        desktop.key(QStringLiteral("ctrl+q"));
        ASSERT_TRUE(app.child().process().waitForFinished(upDeadline)) << app.child().report().toStdString();
        EXPECT_EQ(app.child().process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.child().process().exitCode(), 0);
        // A figure for the report, not a check.
        std::printf(
            "Ctrl+Q while Qwen3-TTS computed the echo (%s its first sound) to the end of the process: %lld ms\n",
            sounded ? "after" : "before", static_cast<long long>(quitting.elapsed()));
        return;
    }
    const double readingFrom = ProcessorTime::of(pid).value_or(0);
    ASSERT_TRUE(ProcessorTime::waitWhileWorking(
        pid, [&] { return isPlaying(pid); }, std::max(preparation, 30.0) * firstSoundPerPreparation))
        << "no reading on the null sink after " << ProcessorTime::of(pid).value_or(-1) - readingFrom
        << " s of processor time: " << playbackStreams(pid).join(u',').toStdString() << "\n"
        << app.log().toStdString();
    std::printf("first sound after %.1f s of processor time\n", ProcessorTime::of(pid).value_or(0) - readingFrom);

    // Speech over the reading stops it. (When it does not, the time it was
    // said, against the application's log, tells whether the reading had
    // already ended.)
    const QString saidAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    microphone->say(TestAudioPipe::recording(QStringLiteral("goforward.raw")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.logged(QStringLiteral("barge-in: stopping playback")); }, upDeadline))
        << "said over the reading at " << saidAt.toStdString() << " of the echo "
        << file.rows(QStringLiteral("SELECT text FROM responses")).join(u'\n').toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isPlaying(pid); }, upDeadline))
        << playbackStreams(pid).join(u',').toStdString();
    ASSERT_FALSE(microphone->failed());

    // Stopped with the popover open, then quit from it with both models
    // loaded.
    ASSERT_TRUE(app.clickIconUntilPopover(true)) << app.child().report().toStdString();
    const QString popover = app.visiblePopover();
    desktop.key(QStringLiteral("ctrl+alt+d"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return file.rows(QStringLiteral("SELECT mode, ended_at IS NOT NULL FROM sessions"))
                   == QStringList{QStringLiteral("echo|1")};
        },
        upDeadline))
        << app.log().toStdString();
    EXPECT_TRUE(app.child().isRunning());
    desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), popover});
    QElapsedTimer quitting;
    quitting.start();
    desktop.key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(app.child().process().waitForFinished(upDeadline)) << app.child().report().toStdString();
    EXPECT_EQ(app.child().process().exitCode(), 0);
    // A figure for the report, not a check: tests never assert a time.
    std::printf("Ctrl+Q after the session, models loaded, to the end of the process: %lld ms\n",
                static_cast<long long>(quitting.elapsed()));
}

TEST_F(PonderlyFirstRun, ModelsFromTheHubThenAnEchoReadAloudThatSpeechOverItStops)
{
    FakeModelHub hub;
    echoReadAloudAfterOnboarding(hub, QStringLiteral("onboarding-models-ready.png"));
}

TEST_F(PonderlyFirstRun, ModelsFromTheHubThenAnEchoReadAloudByQwen3TtsThatSpeechOverItStops)
{
    FakeModelHub hub;
    writeQwen3Tts();
    serveQwen3Tts(hub);
    // Qwen3-TTS sounds only once it has generated and decoded a window of up
    // to 72 frames, with the codec decoder of the real model's shape: about
    // what its check computed while the models were prepared (60 frames and
    // a window), which the preparation's processor time includes.
    echoReadAloudAfterOnboarding(hub, QStringLiteral("onboarding-models-ready-qwen3-tts.png"), 3);
    EXPECT_GT(hub.downloadRequests(qwen3TtsTalker), 0);
    EXPECT_GT(hub.downloadRequests(qwen3TtsProjector), 0);
}

TEST_F(PonderlyFirstRun, AQuitWhileQwen3TtsComputesAnEchoEndsTheProcess)
{
    FakeModelHub hub;
    writeQwen3Tts();
    serveQwen3Tts(hub);
    echoReadAloudAfterOnboarding(hub, QStringLiteral("onboarding-models-ready-qwen3-tts-quit.png"), 3, true);
}

TEST_F(PonderlyFirstRun, OfflineBothDownloadsFailAndQuitEndsTheProcess)
{
    goOffline();
    // Read from outside, as a screen reader reads it.
    const std::optional<AccessibilityBus> accessibility = screenReader();
    ASSERT_TRUE(accessibility);

    auto app = std::make_unique<RunningApp>(desktop, home->environment);
    ASSERT_FALSE(app->waitForTrayIcon().isEmpty()) << "no Ponderly icon in the tray\n"
                                                   << app->child().report().toStdString();
    QStringList onboarding;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            onboarding = app->visibleWindows(QStringLiteral("Welcome to Ponderly"));
            return !onboarding.isEmpty();
        },
        upDeadline));
    // Four attempts each, with their waits between.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (app->logged(QStringLiteral("whisper unavailable:"))
                    && app->logged(QStringLiteral("local model unavailable:")))
                   || !app->child().isRunning();
        },
        2 * upDeadline))
        << app->log().toStdString();
    expectBothDownloadsShownFailed(*accessibility, app->child().process().processId());
    screenshot(onboarding.first(), QStringLiteral("onboarding-offline.png"));

    // The start/stop hot key, refused for want of the speech model, opens
    // the popover with the reason where the person looks.
    ASSERT_TRUE(app->visiblePopover().isEmpty());
    desktop.key(QStringLiteral("ctrl+alt+d"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->visiblePopover().isEmpty(); }, upDeadline))
        << "a refused start gave no sign\n"
        << app->log().toStdString();
    screenshot(app->visiblePopover(), QStringLiteral("popover-start-refused.png"));

    // The window manager's close puts the unfinished onboarding aside;
    // Ponderly goes on.
    desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), onboarding.first()});
    desktop.key(QStringLiteral("alt+F4"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->visibleWindows(QStringLiteral("Welcome to Ponderly")).isEmpty(); },
                                upDeadline));
    EXPECT_TRUE(app->child().isRunning());

    // Quit from the popover.
    ASSERT_TRUE(app->clickIconUntilPopover(true)) << app->child().report().toStdString();
    const QString popover = app->visiblePopover();
    desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), popover});
    QElapsedTimer quitting;
    quitting.start();
    desktop.key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(app->child().process().waitForFinished(upDeadline)) << app->child().report().toStdString();
    // A figure for the report, not a check: tests never assert a time.
    std::printf("Ctrl+Q to the end of the process: %lld ms\n", static_cast<long long>(quitting.elapsed()));
    EXPECT_EQ(app->child().process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->child().process().exitCode(), 0);
    EXPECT_FALSE(QFile::exists(home->path(QStringLiteral("run/app.ponderly.Ponderly.socket"))))
        << "the socket is removed";
    EXPECT_FALSE(QFile::exists(home->path(QStringLiteral(".local/share/app.ponderly.Ponderly/ponderly.lock"))))
        << "the lock is given up";
    app.reset();

    // The single-instance lock went with it: the next launch is a first one.
    RunningApp next(desktop, home->environment);
    EXPECT_FALSE(next.waitForTrayIcon().isEmpty()) << next.child().report().toStdString();
    EXPECT_TRUE(next.child().isRunning()) << next.child().report().toStdString();
}

// Offline from the start, the popover says what is true at each moment: the
// speech model being prepared, then its failure with "Try again"; the
// language model's failure too (echo mode, no session), with its own. Each
// "Try again" shows as a retry until that model has failed again.
TEST_F(PonderlyFirstRun, OfflineThePopoverFollowsBothModelsThroughTheirFailuresAndRetries)
{
    goOffline();
    const std::optional<AccessibilityBus> accessibility = screenReader();
    ASSERT_TRUE(accessibility);
    preferEcho();

    RunningApp app(desktop, home->environment);
    ASSERT_FALSE(app.waitForTrayIcon().isEmpty()) << app.child().report().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.visibleWindows(QStringLiteral("Welcome to Ponderly")).isEmpty(); },
                                upDeadline));
    ASSERT_TRUE(app.clickIconUntilPopover(true)) << app.child().report().toStdString();
    const qint64 pid = app.child().process().processId();

    Timeline speech, language;
    QList<AccessibilityBus::Text> texts;
    const auto look = [&] {
        if (app.visiblePopover().isEmpty())
            app.clickIconUntilPopover(true);
        texts = accessibility->showingTexts(pid, QStringLiteral("Ponderly"));
        speech.note(lineAbout(texts, QStringLiteral("speech model")));
        language.note(lineAbout(texts, LocalBackend::modelTitle()));
    };
    const QString speechFailed = speechSubject() + QStringLiteral(" could not be loaded: ");
    const QString languageFailed = LocalBackend::modelTitle() + QStringLiteral(" could not be loaded: ");
    const auto failures = [&](const QString &line) { return app.log().count(line); };

    // Both downloads run out of attempts, the speech model's first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            look();
            return speech.last().startsWith(speechFailed) && language.last().startsWith(languageFailed);
        },
        3 * upDeadline))
        << "speech:" << speech.told() << "\nlanguage:" << language.told() << "\n"
        << app.log().toStdString();
    ASSERT_GE(speech.changes.size(), 2) << speech.told();
    // Preparing, its retries' waits counted down, as onboarding says them, then failed.
    const auto preparedAndRetried = [](const Timeline &line, const QString &preparing) {
        bool retried = false;
        for (const QString &change : line.changes.mid(0, line.changes.size() - 1)) {
            EXPECT_TRUE(change.startsWith(preparing)) << line.told();
            retried =
                retried
                || (change.contains(QStringLiteral(" failed: ")) && change.contains(QStringLiteral("Retrying in")));
        }
        EXPECT_TRUE(retried) << "a retry's wait is said as one" << line.told();
    };
    preparedAndRetried(speech, QStringLiteral("Preparing the speech model."));
    // With no session, a download under way is not the idle popover's news;
    // the failure a press of Echo would meet is.
    EXPECT_EQ(language.changes, (QStringList{QString(), language.last()})) << language.told();
    EXPECT_EQ(language.last().count(QStringLiteral("could not be loaded")), 1) << language.told();
    ASSERT_TRUE(tryAgainBeside(texts, textAbout(texts, QStringLiteral("speech model"))));
    ASSERT_TRUE(tryAgainBeside(texts, textAbout(texts, LocalBackend::modelTitle())));
    screenshot(app.visiblePopover(), QStringLiteral("popover-offline-failed.png"));

    // "Try again" for each: a retry while it runs, the failure again once it failed again.
    const int speechFailures = failures(QStringLiteral("whisper unavailable:"));
    const int languageFailures = failures(QStringLiteral("local model unavailable:"));
    ASSERT_TRUE(accessibility->press(*tryAgainBeside(texts, textAbout(texts, QStringLiteral("speech model")))));
    ASSERT_TRUE(accessibility->press(*tryAgainBeside(texts, textAbout(texts, LocalBackend::modelTitle()))));
    speech = {};
    language = {};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            look();
            return failures(QStringLiteral("whisper unavailable:")) > speechFailures
                   && failures(QStringLiteral("local model unavailable:")) > languageFailures
                   && speech.last().startsWith(speechFailed) && language.last().startsWith(languageFailed);
        },
        3 * upDeadline))
        << "speech:" << speech.told() << "\nlanguage:" << language.told() << "\n"
        << app.log().toStdString();
    // The presses may be seen before or after the first look.
    if (speech.changes.first().startsWith(speechFailed))
        speech.changes.removeFirst();
    if (language.changes.first().startsWith(languageFailed))
        language.changes.removeFirst();
    ASSERT_GE(speech.changes.size(), 2) << speech.told();
    preparedAndRetried(speech, QStringLiteral("Preparing the speech model."));
    // The language model's retry asked for is said as it goes: the line
    // never blanks as if all were well.
    ASSERT_GE(language.changes.size(), 2) << language.told();
    preparedAndRetried(language, LocalBackend::modelTitle() + QStringLiteral(" is still downloading"));

    const QString popover = app.visiblePopover();
    desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), popover});
    desktop.key(QStringLiteral("ctrl+q"));
    EXPECT_TRUE(app.child().process().waitForFinished(upDeadline)) << app.child().report().toStdString();
}

// A slow first download of the language model while a session runs: the
// popover's backend line gives the figures as they grow, and once the model
// is ready it goes and stays gone.
TEST_F(PonderlyFirstRun, ASlowDownloadIsFollowedByThePopoversBackendLineUntilTheModelIsReady)
{
    FakeModelHub hub;
    const qint64 languageModel = serveTheTestModels(hub);
    ASSERT_GT(languageModel, 0);
    // About 20 s for the whole file.
    hub.setPace(QStringLiteral("Qwen3.5-4B-Q4_K_M.gguf"), std::max<qint64>(languageModel / 20, 1));
    const std::optional<AccessibilityBus> accessibility = screenReader();
    ASSERT_TRUE(accessibility);
    preferEcho();

    RunningApp app(desktop, home->environment);
    ASSERT_FALSE(app.waitForTrayIcon().isEmpty()) << app.child().report().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.logged(QStringLiteral("whisper ready")) || !app.child().isRunning(); },
                                2 * upDeadline))
        << app.log().toStdString();
    ASSERT_FALSE(app.logged(QStringLiteral("local model ready"))) << "the download was not slow";
    desktop.key(QStringLiteral("ctrl+alt+d"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.logged(QStringLiteral("capture started")); }, upDeadline))
        << app.log().toStdString();
    ASSERT_TRUE(app.clickIconUntilPopover(true)) << app.child().report().toStdString();
    const qint64 pid = app.child().process().processId();

    Timeline line;
    QList<int> percents;
    qsizetype atReady = -1;
    bool shotDownloading = false;
    const QRegularExpression percent(QStringLiteral("is still downloading \\((\\d+)%"));
    const auto look = [&] {
        if (app.visiblePopover().isEmpty())
            app.clickIconUntilPopover(true);
        const QString now =
            lineAbout(accessibility->showingTexts(pid, QStringLiteral("Ponderly")), LocalBackend::modelTitle());
        line.note(now);
        if (const auto match = percent.match(now);
            match.hasMatch() && (percents.isEmpty() || percents.last() != match.captured(1).toInt()))
            percents << match.captured(1).toInt();
        if (atReady < 0 && app.logged(QStringLiteral("local model ready")))
            atReady = line.changes.size();
        if (!shotDownloading && percents.size() >= 2) {
            shotDownloading = true;
            screenshot(app.visiblePopover(), QStringLiteral("popover-slow-download.png"));
        }
    };
    // Until the model is ready and the line has been gone for a while since.
    QElapsedTimer goneFor;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            look();
            if (atReady < 0 || !line.last().isEmpty()) {
                goneFor.invalidate();
                return false;
            }
            if (!goneFor.isValid())
                goneFor.start();
            return goneFor.elapsed() > 3000;
        },
        4 * upDeadline))
        << line.told() << "\n"
        << app.log().toStdString();

    ASSERT_GE(percents.size(), 3) << "the figures grow as the download goes" << line.told();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << line.told();
    EXPECT_LT(percents.first(), percents.last()) << line.told();
    for (const QString &said : line.changes)
        EXPECT_FALSE(said.contains(QStringLiteral("could not be loaded"))) << line.told();
    // Once ready, nothing more of the download: at most the check of the
    // model, then nothing.
    for (qsizetype i = atReady; i < line.changes.size(); ++i)
        EXPECT_FALSE(line.changes[i].contains(QStringLiteral("still downloading"))) << line.told();
    screenshot(app.visiblePopover(), QStringLiteral("popover-slow-download-ready.png"));

    desktop.key(QStringLiteral("ctrl+alt+d"));
    const QString popover = app.visiblePopover();
    desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), popover});
    desktop.key(QStringLiteral("ctrl+q"));
    EXPECT_TRUE(app.child().process().waitForFinished(upDeadline)) << app.child().report().toStdString();
}
