#pragma once

#include "Core/Instant.h"
#include "Speech/CaptureError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class SpeechRecognizer;
struct TranscriptSegment;
enum class Endpointing;

// What the session controller drives of the microphone capture. Everything
// is used on the main thread; callbacks and change signals arrive there.
// The change signals fire on every assignment of their value; a subscriber
// reads the current value itself when it connects.
class SpeechCapturing : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(bool isPausedForSilence READ isPausedForSilence NOTIFY isPausedForSilenceChanged)

public:
    using QObject::QObject;
    ~SpeechCapturing() override = default;

    // The recognizer driver; its state tells whether the speech model is ready.
    virtual SpeechRecognizer &recognizer() = 0;

    // Text of the utterance in progress; empty between utterances.
    virtual QString liveText() const = 0;
    // Texts committed since the capture last started, then the live text,
    // empty ones left out, joined by single spaces.
    virtual QString fullText() const = 0;
    // When the utterance being heard began; none between utterances.
    virtual std::optional<Instant> currentUtteranceStartedAt() const = 0;
    // True once the silence since the last voice reaches
    // silenceBeforePauseSeconds (long-pause-tolerant endpointing only).
    virtual bool isPausedForSilence() const = 0;

    // Silence that raises the paused-for-silence flag; 45 s at first.
    virtual double silenceBeforePauseSeconds() const = 0;
    virtual void setSilenceBeforePauseSeconds(double seconds) = 0;

    // Once per committed utterance, in commit order.
    std::function<void(const TranscriptSegment &)> onSegment;
    // After the onSegment of an utterance that ended a turn (turn-based
    // endpointing only), with that utterance's text.
    std::function<void(const QString &)> onTurnFinalized;
    // The speech model could not be prepared.
    std::function<void(const CaptureError &)> onError;
    // Speech was heard over playback while muted (barge-in).
    std::function<void()> onSpeechStarted;

    // Starts listening. Does nothing, successfully, while already listening;
    // returns the error when no usable input exists or it cannot start.
    virtual std::optional<CaptureError> start(Endpointing endpointing) = 0;
    // Stops listening and commits whatever is buffered as the last utterance.
    virtual void stop() = 0;
    // Completes once every utterance committed so far has been delivered
    // through onSegment; at once when none is pending.
    virtual QCoro::Task<> waitForPendingTranscriptions() = 0;
    // Sets the mute-for-playback flag under the capture's state lock and
    // resets barge-in detection; unmuting also restarts the silence count.
    virtual void setMutedForPlayback(bool muted) = 0;

signals:
    void liveTextChanged(const QString &liveText);
    void isPausedForSilenceChanged(bool isPausedForSilence);
};
