#pragma once

#include "Session/SessionControllerFixture.h"

#include "Platform/SynthesisEngine.h"
#include "Speech/SpeechSynthesizer.h"
#include "UI/CaptureStatus.h"

#include "support/UIScreenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <coroutine>

// A voice engine that loads at once and reads until it is stopped or the
// test ends the reading.
class HeldSynthesizer final : public Synthesizer {
public:
    QCoro::Task<> speak(QString text, QString voice) override
    {
        readings.append({text, voice});
        co_await Gate{this};
    }
    void stopPlayback() override
    {
        ++stops;
        finish();
    }
    // Ends the reading in progress, as when playback reaches its end.
    void finish()
    {
        if (auto handle = std::exchange(m_waiting, nullptr))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QList<std::pair<QString, QString>> readings;
    int stops = 0;

private:
    struct Gate {
        HeldSynthesizer *owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { owner->m_waiting = handle; }
        void await_resume() const noexcept {}
    };
    std::coroutine_handle<> m_waiting;
};

class HeldSynthesisEngine final : public SynthesisEngine {
public:
    QString displayName() const override { return QStringLiteral("Test voices"); }
    qint64 modelSizeBytes() const override { return 0; }
    QString download(const QString &base, const ProgressHandler &) override { return base; }
    std::shared_ptr<Synthesizer> load(const QString &) override { return synthesizer; }

    std::shared_ptr<HeldSynthesizer> synthesizer = std::make_shared<HeldSynthesizer>();
};

// The session fixture with a real synthesizer reading the session's
// responses, and a capture status the test sets by hand.
class PopoverTest : public SessionControllerTest {
protected:
    PopoverTest()
        : synthesizer(engine, scheduler, folder.filePath(QStringLiteral("voices")))
    {
        QCoro::waitFor(synthesizer.prepareModel());
        controller.speakResponse = [this](const QString &text, std::function<void()> completion) {
            spoken.append(text);
            synthesizer.speak(text, std::nullopt, std::move(completion));
        };
        controller.stopSpeaking = [this] {
            ++stopSpeakingCount;
            synthesizer.cancel(false);
        };
        capture.setRecognizerState(ModelState::ready());
        capture.setModelSizeBytes(574'041'195);
        QApplication::clipboard()->clear();
    }

    // Lets queued work (synthesizer tasks, readings ending) run.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Brings a running session into escalating with an answer that streams
    // one piece per virtual second.
    void askForEcho(const QStringList &pieces = {QStringLiteral("You keep "), QStringLiteral("coming back to it.")})
    {
        backend.setPacing(&scheduler, 1);
        backend.enqueue(ScriptedChatBackend::answer(pieces));
        controller.escalate(EscalationKind::echo);
    }

    std::shared_ptr<HeldSynthesisEngine> engine = std::make_shared<HeldSynthesisEngine>();
    SpeechSynthesizer synthesizer;
    CaptureStatus capture;
};
