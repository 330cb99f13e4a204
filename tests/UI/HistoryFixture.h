#pragma once

#include "Platform/SynthesisEngine.h"
#include "Session/SessionController.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"
#include "Support/SaveDialog.h"
#include "UI/HistoryServices.h"

#include "support/ManualSpeechCapture.h"
#include "support/QtPrinters.h"
#include "support/ScriptedChatBackend.h"
#include "support/UIScreenshot.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>

// Voices that read until stopped, and remember what they were asked to read.
class HoldingVoicesEngine final : public SynthesisEngine {
public:
    struct Voices final : Synthesizer {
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
            if (auto handle = std::exchange(waiting, nullptr))
                QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); },
                                          Qt::QueuedConnection);
        }
        QList<std::pair<QString, QString>> readings;
        std::coroutine_handle<> waiting;
    };

    QString displayName() const override { return QStringLiteral("Held voices"); }
    qint64 modelSizeBytes() const override { return 0; }
    QString download(const QString &base, const ProgressHandler &) override { return base; }
    std::shared_ptr<Synthesizer> load(const QString &) override { return voices; }

    std::shared_ptr<Voices> voices = std::make_shared<Voices>();
};

// Answers the save dialog with a fixed path (or a cancel).
class AnsweringSaveDialog final : public SaveDialog {
public:
    std::optional<QString> exec(const Request &request) override
    {
        requests.append(request);
        return answer;
    }
    std::optional<QString> answer;
    QList<Request> requests;
};

// The history window's world: the real session store in a temporary folder,
// real preferences, a synthesizer over voices that read until stopped, a
// session controller over a capture driven by hand and a scripted language
// model. Time is virtual except for the synthesizer's preparation.
class HistoryTest : public ::testing::Test {
protected:
    HistoryTest()
        : store(folder.path(), scheduler),
          preferenceStore(folder.filePath(QStringLiteral("preferences.json"))),
          preferences(preferenceStore),
          synthesizer(engine, scheduler, folder.filePath(QStringLiteral("Models"))),
          speech(scheduler),
          controller(speech, store, preferences, scheduler)
    {
        speech.prepareModel();
        controller.backendResolver = [this]() -> ChatBackend * { return &backend; };
        controller.shouldSpeakResolver = [this] { return preferences.speakResponses(); };
        controller.speakResponse = [this](const QString &text, std::function<void()> completion) {
            synthesizer.speak(text, preferences.voiceIdentifier(), std::move(completion));
        };
        controller.stopSpeaking = [this] { synthesizer.cancel(false); };
        controller.permissionRequester = []() -> QCoro::Task<bool> { co_return true; };
    }

    void prepareVoices()
    {
        bool done = false;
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
        s.backend = [this]() -> ChatBackend * { return backendAvailable ? &backend : nullptr; };
        s.modelReadiness = [this] { return readiness; };
        s.modelFailure = [] { return QStringLiteral("The language model (Test model) could not be loaded: Disk full."); };
        s.retryModel = [this] { ++modelRetries; };
        s.saveDialog = &saveDialog;
        s.clock = &scheduler;
        return s;
    }

    // An ended session an hour old: two lines and one echo during it.
    SessionRecord savedSession(Instant start = Instant::fromSeconds(1'799'996'000))
    {
        SessionRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = start;
        record.endedAt = start + 725;
        record.mode = SessionMode::echo;
        record.transcript = {
            {QUuid::createUuid(), QStringLiteral("I keep going back and forth on the launch date."), start + 5, {}},
            {QUuid::createUuid(), QStringLiteral("Maybe the real blocker is the onboarding copy."), start + 40, {}},
        };
        record.responses = {{QUuid::createUuid(), EscalationKind::echo,
                             QStringLiteral("You are unsure about the date and suspect the copy."), start + 60,
                             record.transcript.at(0).text}};
        store.save(record);
        return record;
    }

    std::optional<SessionRecord> stored(const QUuid &id) const
    {
        for (const SessionRecord &record : store.sessions())
            if (record.id == id)
                return record;
        return std::nullopt;
    }

    std::optional<SessionRecord> onDisk(const QUuid &id) const
    {
        auto loaded = store.database()->session(id);
        return loaded.ok() ? loaded.value() : std::nullopt;
    }

    // Starts a recorded session whose pre-flight check answers at once.
    void startSession()
    {
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
        QCoro::waitFor(controller.startSession(SessionMode::echo));
        scheduler.runPending();
    }

    QTemporaryDir folder;
    VirtualScheduler scheduler;
    SessionStore store;
    PreferenceStore preferenceStore;
    Preferences preferences;
    std::shared_ptr<HoldingVoicesEngine> engine = std::make_shared<HoldingVoicesEngine>();
    SpeechSynthesizer synthesizer;
    ManualSpeechCapture speech;
    ScriptedChatBackend backend{QStringLiteral("Test model")};
    SessionController controller;
    AnsweringSaveDialog saveDialog;
    LanguageModelReadiness readiness = LanguageModelReadiness::ready;
    int modelRetries = 0;
    bool backendAvailable = true;
};
