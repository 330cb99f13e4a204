#pragma once

#include "Core/Scheduler.h"
#include "Core/Uuid.h"
#include "Models/Endpointing.h"
#include "Models/TranscriptSegment.h"
#include "Speech/SpeechCapturing.h"
#include "Speech/SpeechRecognizer.h"
#include "Speech/TranscriptAccumulator.h"

#include <QCoroTask>
#include <QList>
#include <QTemporaryDir>

#include <stdexcept>

#include <coroutine>
#include <memory>

// A speech capture that a test drives by hand: it hears, commits and
// finishes turns when told, keeps the utterances that stop() commits
// pending until the test delivers them, and records how it was driven
// (starts, endpointing, mute). Its texts come from a real
// TranscriptAccumulator and its recognizer is a real SpeechRecognizer over
// an engine that loads at once. Header-only so that only the tests that use
// it need the speech library.
class ManualSpeechCapture final : public SpeechCapturing {
public:
    explicit ManualSpeechCapture(Scheduler &scheduler)
        : m_scheduler(scheduler)
        , m_recognizer(m_engine, scheduler, m_modelsFolder.path())
    {
    }

    // Makes the speech model ready, as the start-up preparation would.
    void prepareModel() { QCoro::waitFor(m_recognizer.prepare()); }
    // Makes the speech model fail to load with `reason`.
    void failModel(const QString &reason)
    {
        m_engine->failure = reason;
        prepareModel();
    }

    // SpeechCapturing

    SpeechRecognizer &recognizer() override { return m_recognizer; }
    QString liveText() const override { return m_liveText; }
    QString fullText() const override { return m_accumulator.fullText(); }
    std::optional<Instant> currentUtteranceStartedAt() const override { return m_accumulator.liveStartedAt; }
    bool isPausedForSilence() const override { return m_paused; }
    double silenceBeforePauseSeconds() const override { return m_silenceBeforePauseSeconds; }
    void setSilenceBeforePauseSeconds(double seconds) override { m_silenceBeforePauseSeconds = seconds; }

    std::optional<CaptureError> start(Endpointing endpointing) override
    {
        if (m_listening)
            return std::nullopt;
        ++startCount;
        if (startError)
            return startError;
        m_listening = true;
        m_endpointing = endpointing;
        m_accumulator = {};
        return std::nullopt;
    }

    // The utterance in progress is committed but reaches onSegment only
    // when the test calls deliverPending().
    void stop() override
    {
        if (!m_listening)
            return;
        m_listening = false;
        if (auto flushed = m_accumulator.flush(m_scheduler.now()))
            m_pending.append(segment(flushed->text, flushed->startedAt));
        setLiveText(QString());
        setPaused(false);
    }

    QCoro::Task<> waitForPendingTranscriptions() override { co_await PendingDelivered{this}; }

    void setMutedForPlayback(bool muted) override
    {
        m_muted = muted;
        muteHistory.append(muted);
    }

    // Driving it

    // The live text of the utterance in progress, heard now.
    void hear(const QString &text)
    {
        m_accumulator.partial(text, m_scheduler.now());
        setLiveText(text);
    }

    // Commits the utterance in progress (after hearing `text`, when given),
    // as the capture does after a silence; a turn-based capture can also
    // end the turn with it.
    void commit(const QString &text = QString(), bool endsTurn = false)
    {
        if (!text.isEmpty())
            hear(text);
        const auto flushed = m_accumulator.flush(m_scheduler.now());
        setLiveText(QString());
        if (!flushed)
            return;
        if (onSegment)
            onSegment(segment(flushed->text, flushed->startedAt));
        if (endsTurn && m_endpointing == Endpointing::turnBased && onTurnFinalized)
            onTurnFinalized(flushed->text);
    }

    void setPaused(bool paused)
    {
        m_paused = paused;
        emit isPausedForSilenceChanged(paused);
    }

    void speechOverPlayback()
    {
        if (onSpeechStarted)
            onSpeechStarted();
    }

    void fail(const CaptureError &error)
    {
        if (onError)
            onError(error);
    }

    // Delivers the utterances that stop() committed and wakes the waiters.
    void deliverPending()
    {
        const QList<TranscriptSegment> pending = std::exchange(m_pending, {});
        for (const TranscriptSegment &each : pending)
            if (onSegment)
                onSegment(each);
        const QList<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
        for (std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    bool isListening() const { return m_listening; }
    bool isMuted() const { return m_muted; }
    Endpointing endpointing() const { return m_endpointing; }
    qsizetype pendingCount() const { return m_pending.size(); }

    std::optional<CaptureError> startError;
    int startCount = 0;
    QList<bool> muteHistory;

private:
    class InstantEngine final : public RecognizerEngine {
    public:
        QString defaultVariant() const override { return QStringLiteral("test"); }
        QString displayName() const override { return QStringLiteral("Test speech model"); }
        qint64 modelSizeBytes() const override { return 0; }
        QString download(const QString &, const QString &downloadBase, const ProgressHandler &) override
        {
            return downloadBase;
        }
        std::shared_ptr<Recognizer> load(const QString &, const QString &) override
        {
            if (!failure.isEmpty())
                throw std::runtime_error(failure.toStdString());
            return std::make_shared<SilentRecognizer>();
        }

        QString failure;

    private:
        struct SilentRecognizer final : Recognizer {
            QStringList transcribe(const std::vector<float> &) override { return {}; }
        };
    };

    struct PendingDelivered {
        ManualSpeechCapture *capture;
        bool await_ready() const noexcept { return capture->m_pending.isEmpty(); }
        void await_suspend(std::coroutine_handle<> handle) { capture->m_waiters.append(handle); }
        void await_resume() const noexcept {}
    };

    TranscriptSegment segment(const QString &text, Instant startedAt) const
    {
        return TranscriptSegment{Uuid::fresh(), text, startedAt, std::nullopt};
    }

    void setLiveText(const QString &text)
    {
        m_liveText = text;
        emit liveTextChanged(text);
    }

    Scheduler &m_scheduler;
    QTemporaryDir m_modelsFolder;
    std::shared_ptr<InstantEngine> m_engine = std::make_shared<InstantEngine>();
    SpeechRecognizer m_recognizer;
    TranscriptAccumulator m_accumulator;
    QString m_liveText;
    bool m_paused = false;
    bool m_listening = false;
    bool m_muted = false;
    Endpointing m_endpointing = Endpointing::longPauseTolerant;
    double m_silenceBeforePauseSeconds = 45;
    QList<TranscriptSegment> m_pending;
    QList<std::coroutine_handle<>> m_waiters;
};
