/*
 * A gtest fixture that builds an AppState over real preferences, stores and speech components in a
 * temporary folder, with faked engines, shortcuts, secrets and login item. Each logging engine
 * appends to one mutex-guarded PreparationLog, so tests can check the order of model preparations
 * across threads. Tests set the knobs first (configureRecognizer, preferences, otherShortcuts,
 * loginStatus, loginError) and then call build(). The factory lambdas capture `this` and read
 * these members when AppState calls them. runStartup, eventually and modelsSettled drive the
 * VirtualScheduler, and destroy waits for the voice model to settle before releasing the app.
 */
#pragma once

#include "AppState.h"

#include "Backends/LocalBackend.h"
#include "Platform/LanguageModelRuntime.h"

#include "Platform/EngineError.h"
#include "Platform/GlobalShortcuts.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechCaptureTestEngine.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Keychain.h"
#include "Storage/MCPServerStore.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"

#include "support/FakeAudioInput.h"
#include "support/FakeSecretStore.h"
#include "support/VirtualScheduler.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// What the model preparations did, in order, from whichever thread.
class PreparationLog {
public:
    // Locked because preparations may log from threads other than the test's.
    void add(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines << line;
    }
    // Returns a copy taken under the lock, so a caller never reads the list while another thread
    // appends.
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Delegates to the public `inner` test engine, which tests configure (gate, load error); only
// download is logged.
class LoggingRecognizerEngine final : public RecognizerEngine {
public:
    explicit LoggingRecognizerEngine(PreparationLog &log)
        : m_log(log)
    {
    }
    QString defaultVariant() const override { return inner.defaultVariant(); }
    QString displayName() const override { return inner.displayName(); }
    qint64 modelSizeBytes() const override { return 0; }
    // Logs before delegating, so a download held at inner's gate is already in the log.
    QString download(const QString &variant, const QString &base, const ProgressHandler &progress) override
    {
        m_log.add(QStringLiteral("speech download"));
        return inner.download(variant, base, progress);
    }
    std::shared_ptr<Recognizer> load(const QString &variant, const QString &folder) override
    {
        return inner.load(variant, folder);
    }
    SpeechCaptureTestEngine inner;

private:
    PreparationLog &m_log;
};

class LoggingSynthesisEngine final : public SynthesisEngine {
public:
    // Produces no sound; records the voice of every speak call so tests can check which voice was
    // asked for.
    struct Silent final : Synthesizer {
        QCoro::Task<> speak(QString, QString voice) override
        {
            voices << voice;
            co_return;
        }
        void stopPlayback() override {}
        QStringList voices;
    };

    explicit LoggingSynthesisEngine(PreparationLog &log)
        : m_log(log)
    {
    }
    QString displayName() const override { return QStringLiteral("Test voices"); }
    qint64 modelSizeBytes() const override { return 0; }
    // Logs one line per download and reports a folder under `base`; load ignores the folder.
    QString download(const QString &base, const ProgressHandler &) override
    {
        m_log.add(QStringLiteral("voice download"));
        return base + QStringLiteral("/voices");
    }
    // Every load returns the same Silent instance, which a test reaches through `synthesizer`.
    std::shared_ptr<Synthesizer> load(const QString &) override { return synthesizer; }

    std::shared_ptr<Silent> synthesizer = std::make_shared<Silent>();

private:
    PreparationLog &m_log;
};

// A language-model runtime with no model to offer: every load fails as
// an unreachable model hub would.
class LoggingLanguageModelRuntime final : public LanguageModelRuntime {
public:
    explicit LoggingLanguageModelRuntime(PreparationLog &log)
        : m_log(log)
    {
    }
    // Each call logs one line and then throws, so every language-model attempt fails and shows up
    // once in the log.
    std::shared_ptr<Model> load(const ModelConfiguration &, Downloader &, TokenizerLoader &,
                                const ProgressHandler &) override
    {
        m_log.add(QStringLiteral("language model download"));
        throw EngineError(QStringLiteral("the model hub cannot be reached"));
    }

private:
    PreparationLog &m_log;
};

// Grabs nothing; records the grabs it was asked for.
class RecordingShortcuts final : public GlobalShortcuts {
public:
    Result registerShortcut(quint32 keycode, Qt::KeyboardModifiers modifiers, quint32 id) override
    {
        // The modifiers are written in hex, giving lines like "register <keycode> <modifiers> as
        // <id>".
        calls << QStringLiteral("register %1 %2 as %3").arg(keycode).arg(int(modifiers), 0, 16).arg(id);
        // References count up from 1 across all registrations, including re-registrations.
        return {++m_last, 0};
    }
    void unregisterShortcut(Reference reference) override { calls << QStringLiteral("unregister %1").arg(reference); }
    // Emits activated as the platform would when the grabbed key is pressed.
    void press(quint32 id) { emit activated(id); }

    QStringList calls;

private:
    Reference m_last = 0;
};

// An application object over components in a temporary folder: real
// preferences, store, capture, synthesizer and local server host, with
// engines, key grabs, credentials and the login item faked.
class AppStateTest : public ::testing::Test {
protected:
    ~AppStateTest() override { destroy(); }

    // The components live as long as the process in the application, so
    // nothing of theirs may still be under way when a test drops them.
    void destroy()
    {
        // Nothing to wait for before build(); it also makes a second destroy() do nothing.
        if (!app)
            return;
        // Releases a speech download a test left held at the gate, so the preparation chain can go
        // on.
        if (recognizer)
            recognizer->inner.downloadGate.open();
        scheduler.runPending();
        // Steps virtual time one unit per poll, for up to 10 s of real time, until the voice model
        // has either loaded or failed.
        const bool settled = QTest::qWaitFor(
            [&] {
                scheduler.advance(1);
                const ModelState state = app->synthesizer().modelState();
                return state.isReady() || state.isFailed();
            },
            10000);
        EXPECT_TRUE(settled) << "the model preparations came to an end";
        // The app owns the engines, so the raw pointers are cleared only after it is gone.
        app.reset();
        recognizer = nullptr;
        synthesisEngine = nullptr;
    }

    void build()
    {
        AppState::Factories factories;
        factories.preferences = &preferences;
        // The keychain optional must hold a value when build() runs.
        factories.keychain = &*keychain;
        factories.backend = [this] {
            return std::make_unique<LocalBackend>(
                std::make_shared<LoggingLanguageModelRuntime>(log), NetworkModelHubClient::factory(), scheduler,
                folder.filePath(QStringLiteral("Models")),
                LanguageModelRuntime::ModelConfiguration{
                    QStringLiteral("test/model"), QStringLiteral("main"), {}, QStringLiteral("http://127.0.0.1:9")});
        };
        factories.mcpServers = [this] { return std::make_unique<MCPServerStore>(preferenceStore, *keychain); };
        factories.store = [this] { return std::make_unique<SessionStore>(folder.filePath(QStringLiteral("app"))); };
        factories.speech = [this] {
            auto engine = std::make_shared<LoggingRecognizerEngine>(log);
            // Kept as a raw pointer before ownership passes to the recognizer, so tests can reach
            // the engine's gate.
            recognizer = engine.get();
            // Applied before the SpeechCapture exists, so any gate or load error is in place
            // before its first preparation.
            configureRecognizer(*engine);
            return std::make_unique<SpeechCapture>(
                std::make_unique<SpeechRecognizer>(engine, scheduler, folder.filePath(QStringLiteral("Models"))),
                std::make_unique<FakeAudioInput>(), scheduler);
        };
        factories.synthesizer = [this] {
            auto engine = std::make_shared<LoggingSynthesisEngine>(log);
            synthesisEngine = engine.get();
            return std::make_unique<SpeechSynthesizer>(engine, scheduler, folder.filePath(QStringLiteral("Models")));
        };
        factories.shortcuts = otherShortcuts ? otherShortcuts : &shortcuts;
        factories.scheduler = &scheduler;
        factories.loginItem.status = [this] { return loginStatus; };
        // Records each request and answers with whatever loginError holds at that moment.
        factories.loginItem.setEnabled = [this](bool enabled) {
            loginRequests << enabled;
            return loginError;
        };
        app = std::make_unique<AppState>(std::move(factories));
    }

    // Lets the start-up work that construction queued run.
    void runStartup() { scheduler.runPending(); }

    // Runs the scheduler's pending work on every poll, for up to 5 s of real time.
    template <typename Predicate> bool eventually(Predicate predicate)
    {
        return QTest::qWaitFor(
            [&] {
                scheduler.runPending();
                return predicate();
            },
            5000);
    }

    // Runs the model preparations to their end; the language model's
    // retries wait on virtual time.
    bool modelsSettled()
    {
        // Unlike destroy, this waits for a ready voice model only, so a failed one makes it return
        // false.
        return eventually([&] {
            scheduler.advance(1);
            return app->synthesizer().modelState().isReady();
        });
    }

    std::function<void(LoggingRecognizerEngine &)> configureRecognizer = [](LoggingRecognizerEngine &) {};

    QTemporaryDir folder;
    // Members are built in declaration order, so the folder exists before these paths are taken
    // from it.
    PreferenceStore preferenceStore{folder.filePath(QStringLiteral("preferences.json"))};
    Preferences preferences{preferenceStore};
    VirtualScheduler scheduler;
    FakeSecretStore secrets;
    // Made anew before a build that must find its cache empty.
    std::optional<Keychain> keychain{std::in_place, secrets};
    RecordingShortcuts shortcuts;
    // When null, build() hands over `shortcuts`.
    GlobalShortcuts *otherShortcuts = nullptr; // used instead of `shortcuts` when set
    PreparationLog log;
    LoggingRecognizerEngine *recognizer = nullptr;
    LoggingSynthesisEngine *synthesisEngine = nullptr;
    LoginItem::Status loginStatus = LoginItem::Status::notRegistered;
    std::optional<LoginItem::Error> loginError;
    QList<bool> loginRequests;
    // Declared last, so on destruction it goes before the components its factories borrowed.
    std::unique_ptr<AppState> app;
};
