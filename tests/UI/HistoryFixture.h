/*
 * Shared fixture for the history window tests. It wires a SessionWorld's controller to a
 * SpeechSynthesizer over HoldingVoicesEngine, and hands the window a HistoryServices bundle whose
 * callbacks read fields the tests can change. The engine's Voices record each request and suspend
 * until stopPlayback resumes them, so speech stays in progress for as long as a test needs. Tests
 * call prepareVoices before anything speaks, savedSession to seed the store, and
 * announceModelChange to run the watchers registered through watchModel.
 */
#pragma once

#include "Platform/SynthesisEngine.h"
#include "Speech/SpeechSynthesizer.h"
#include "Support/SaveDialog.h"
#include "UI/HistoryServices.h"

#include "support/QtPrinters.h"
#include "support/SessionWorld.h"
#include "support/UIScreenshot.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>

// Voices that read until stopped, and remember what they were asked to read.
class HoldingVoicesEngine final : public SynthesisEngine {
public:
    struct Voices final : Synthesizer {
        // Records the request first, then suspends on Hold, which stores its handle in waiting.
        // The task completes only once stopPlayback resumes it.
        QCoro::Task<> speak(QString text, QString voice) override
        {
            readings.append({text, voice});
            struct Hold {
                Voices *voices;
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<> handle) { voices->waiting = handle; }
                void await_resume() const noexcept {}
            };
            co_await Hold{this};
        }
        void stopPlayback() override
        {
            // exchange clears waiting before resuming, so a second stop does nothing. The resume
            // is posted to the application's event loop, so the speak coroutine finishes on a
            // later loop turn, not inside this call.
            if (auto handle = std::exchange(waiting, nullptr))
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
        QList<std::pair<QString, QString>> readings;
        // This holds a single handle: a speak that starts while another waits replaces the stored
        // one.
        std::coroutine_handle<> waiting;
    };

    QString displayName() const override { return QStringLiteral("Held voices"); }
    qint64 modelSizeBytes() const override { return 0; }
    QString download(const QString &base, const ProgressHandler &) override { return base; }
    // Every load returns the same shared Voices, so tests read readings through engine->voices.
    // download does no work and returns base unchanged.
    std::shared_ptr<Synthesizer> load(const QString &) override { return voices; }

    std::shared_ptr<Voices> voices = std::make_shared<Voices>();
};

// Answers the save dialog with a fixed path (or a cancel).
class AnsweringSaveDialog final : public SaveDialog {
public:
    std::optional<QString> exec(const Request &request) override
    {
        // Keeps every request for later checks, then returns the preset answer; nullopt stands for
        // a cancel.
        requests.append(request);
        return answer;
    }
    std::optional<QString> answer;
    QList<Request> requests;
};

// The history window's world: a session world with a synthesizer over
// voices that read until stopped. Time is virtual except for the
// synthesizer's preparation.
class HistoryTest : public ::testing::Test, public SessionWorld {
protected:
    HistoryTest()
        : synthesizer(engine, scheduler, folder.filePath(QStringLiteral("Models")))
    {
        // The controller hooks point into this world. Voice preference and speakResponses are read
        // at each call, so changes made mid-test take effect.
        controller.backendResolver = [this]() -> ChatBackend * { return &backend; };
        controller.shouldSpeakResolver = [this] { return preferences.speakResponses(); };
        controller.speakResponse = [this](const QString &text, std::function<void()> completion) {
            synthesizer.speak(text, preferences.voiceIdentifier(), std::move(completion));
        };
        controller.stopSpeaking = [this] { synthesizer.cancel(false); };
        // The permission request always grants, with no prompt.
        controller.permissionRequester = []() -> QCoro::Task<bool> { co_return true; };
    }

    void prepareVoices()
    {
        bool done = false;
        // prepareModel runs as a coroutine; the flag flips only after it completes, and task keeps
        // the coroutine alive while qWaitFor spins the event loop for up to 30 s.
        auto mark = [](SpeechSynthesizer &s, bool *flag) -> QCoro::Task<> {
            co_await s.prepareModel();
            *flag = true;
        };
        QCoro::Task<> task = mark(synthesizer, &done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000)) << "the voices were not prepared";
        ASSERT_TRUE(synthesizer.modelState().isReady());
    }

    HistoryServices services()
    {
        HistoryServices s;
        s.store = &store;
        s.preferences = &preferences;
        s.synthesizer = &synthesizer;
        s.controller = &controller;
        // Clearing backendAvailable makes the services report no backend, while the controller
        // keeps its own resolver.
        s.backend = [this]() -> ChatBackend * { return backendAvailable ? &backend : nullptr; };
        // These callbacks read readiness and unavailableText when called, so tests can change them
        // after the window exists.
        s.modelReadiness = [this] { return readiness; };
        s.modelFailure = [] {
            return QStringLiteral("The language model (Test model) could not be loaded: Disk full.");
        };
        s.modelUnavailable = [this] { return unavailableText; };
        s.retryModel = [this] { ++modelRetries; };
        // Each watcher is stored with a QPointer to its receiver.
        s.watchModel = [this](QObject *receiver, std::function<void()> changed) {
            modelWatchers.append({receiver, std::move(changed)});
        };
        s.saveDialog = &saveDialog;
        s.clock = &scheduler;
        return s;
    }

    // What the backend announces when the model's state or figures change.
    void announceModelChange()
    {
        // A watcher whose receiver was destroyed has a null QPointer, so its callback is skipped.
        for (const auto &[receiver, changed] : std::as_const(modelWatchers))
            if (receiver)
                changed();
    }

    // An ended session an hour old: two lines and one echo during it.
    SessionRecord savedSession(Instant start = Instant::fromSeconds(1'799'996'000))
    {
        SessionRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = start;
        // The session ends 725 s after its start, which shows as 12m 5s. The echo at +60 keeps the
        // first line's text in its last field.
        record.endedAt = start + 725;
        record.mode = SessionMode::echo;
        record.transcript = {
            {QUuid::createUuid(), QStringLiteral("I keep going back and forth on the launch date."), start + 5, {}},
            {QUuid::createUuid(), QStringLiteral("Maybe the real blocker is the onboarding copy."), start + 40, {}},
        };
        record.responses = {{QUuid::createUuid(), EscalationKind::echo,
                             QStringLiteral("You are unsure about the date and suspect the copy."), start + 60,
                             record.transcript.at(0).text}};
        // The record is saved to the store before it is returned, so views and stored() can find
        // it by id.
        store.save(record);
        return record;
    }

    // Starts a recorded session whose pre-flight check answers at once.
    void startSession() { startAnswered(SessionMode::echo); }

    std::shared_ptr<HoldingVoicesEngine> engine = std::make_shared<HoldingVoicesEngine>();
    SpeechSynthesizer synthesizer;
    AnsweringSaveDialog saveDialog;
    LanguageModelReadiness readiness = LanguageModelReadiness::ready;
    QString unavailableText; // what the backend says while the model is not ready
    int modelRetries = 0;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> modelWatchers;
    bool backendAvailable = true;
};
