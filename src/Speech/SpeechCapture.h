#pragma once

#include "Core/Scheduler.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelState.h"
#include "Models/Endpointing.h"
#include "Platform/AudioInput.h"
#include "Speech/BargeInDetector.h"
#include "Speech/CommitCompletion.h"
#include "Speech/SpeechCapturing.h"
#include "Speech/SpeechRecognizer.h"
#include "Speech/TranscriptAccumulator.h"

#include <QMutex>
#include <QPointer>

#include <deque>
#include <memory>
#include <vector>

// The microphone side of a session: taps its audio input, feeds the
// recognizer, decides on the 0.5 s tick where utterances end, has each one
// transcribed and delivers it as a TranscriptSegment. While muted for
// playback the levels go to barge-in detection instead. Main thread, except
// the input's tap.
class SpeechCapture final : public SpeechCapturing {
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(bool modelPendingAudio READ modelPendingAudio NOTIFY modelPendingAudioChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(bool isHearingSpeech READ isHearingSpeech NOTIFY isHearingSpeechChanged)
    Q_PROPERTY(ModelState modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(ModelDownloadProgress modelProgress READ modelProgress NOTIFY modelProgressChanged)

public:
    using CaptureError = ::CaptureError;

    static constexpr int tapFrameCount = 2048;
    static constexpr double tickSeconds = 0.5;
    static constexpr float voiceThreshold = 0.01f;
    static constexpr double utteranceEndingSilence = 1.5;
    static constexpr double lateTickReport = 0.75;
    static constexpr int ticksPerAudioFlowReport = 10;
    // An input that delivered nothing for this long has stopped: the last
    // buffer came at most a tick before the tick that saw it, so the notice
    // comes within five seconds of the last audio.
    static constexpr double inputStallSeconds = 5 - tickSeconds;
    // A stopped input is opened again this often until audio flows.
    static constexpr double reopenSeconds = 5;
    static constexpr double defaultSilenceBeforePause = 45;
    // An utterance that fills the recognizer's buffer to within this much
    // is committed as it stands and goes on in a segment of its own, so no
    // word falls out of the buffer; the headroom covers a busy main thread.
    static constexpr double bufferFullHeadroom = 2;
    // Silence before an utterance is kept only this far back: all of it
    // would fill the buffer in a long pause and cut the next utterance in
    // two. The lead-in keeps a soft first syllable, also when the main
    // thread handles the levels late.
    static constexpr double silenceKeptBeforeVoice = 2;

    SpeechCapture(std::unique_ptr<SpeechRecognizer> recognizer, std::unique_ptr<AudioInput> audioInput,
                  Scheduler &scheduler, QObject *parent = nullptr);
    ~SpeechCapture() override;

    // SpeechCapturing
    SpeechRecognizer &recognizer() override { return *m_recognizer; }
    QString liveText() const override { return m_liveText; }
    QString fullText() const override { return m_accumulator->fullText(); }
    std::optional<Instant> currentUtteranceStartedAt() const override { return m_utteranceStartedAt; }
    bool isPausedForSilence() const override { return m_isPausedForSilence; }
    double silenceBeforePauseSeconds() const override { return m_silenceBeforePauseSeconds; }
    void setSilenceBeforePauseSeconds(double seconds) override { m_silenceBeforePauseSeconds = seconds; }
    std::optional<CaptureError> start(Endpointing endpointing) override;
    void stop() override;
    QCoro::Task<> waitForPendingTranscriptions() override;
    void setMutedForPlayback(bool muted) override;

    bool isCapturing() const { return m_isCapturing; }
    bool modelPendingAudio() const { return m_modelPendingAudio; }
    bool isTranscribing() const { return m_isTranscribing; }
    bool isHearingSpeech() const { return m_isHearingSpeech; }
    // The recognizer's, announced by the capture's own signals.
    ModelState modelState() const { return m_recognizer->state(); }
    ModelDownloadProgress modelProgress() const { return m_recognizer->progress(); }
    const BargeInDetector &bargeIn() const { return m_bargeIn; }

    // Prepares the speech model; onError hears of a failure.
    QCoro::Task<> prepareModel();

    // Linear RMS of channel 0 on a full scale of 1.0; 0 for a buffer
    // without frames or channels.
    static float rms(const AudioBuffer &buffer);

signals:
    void isCapturingChanged(bool isCapturing);
    void modelPendingAudioChanged(bool modelPendingAudio);
    void isTranscribingChanged(bool isTranscribing);
    void isHearingSpeechChanged(bool isHearingSpeech);
    void modelStateChanged(const ModelState &modelState);
    void modelProgressChanged(const ModelDownloadProgress &modelProgress);

private:
    enum class CommitReason { utterance, turn, stopped, bufferFull };
    static const char *name(CommitReason reason);

    // Audio of a run that started while commits of an earlier run were
    // still waiting for the recognizer's buffer: it is kept here, in order,
    // and reaches the recognizer once the last of those commits has taken
    // its audio, so no run's audio is transcribed in another run.
    struct HeldRun {
        quint64 releaseAfterCommit = 0;
        std::vector<AudioBuffer> buffers;
        qsizetype frames = 0;
    };

    void tap(const AudioBuffer &buffer);
    void noteAudioLevel(float level);
    void noteLevelDuringPlayback(float level);
    void letSilenceGo();
    void scheduleTick();
    void tick();
    void reportAudioFlow();
    void watchInput(Instant now);
    // Opens the input afresh after it went quiet: an audio server that went
    // away and came back serves only a newly opened stream.
    void reopenInput();
    void installTap(const AudioInput::Format &format);
    void commitUtterance(CommitReason reason);
    static QCoro::Task<> runCommit(QPointer<SpeechCapture> self, std::shared_ptr<CommitCompletion> previous,
                                   std::shared_ptr<CommitCompletion> done, quint64 number, Instant startedAt,
                                   CommitReason reason, std::shared_ptr<TranscriptAccumulator> accumulator);
    void releaseHeldAudio(quint64 finishedTaking);
    // Forgets the held run that a failed start() had opened.
    void dropHeldRun(bool pushed);
    double bufferedSeconds();
    QCoro::Task<> prepareModelThenCommit();

    void setLiveText(const QString &text);
    void setPausedForSilence(bool paused);
    void setHearingSpeech(bool hearing);
    void setModelPendingAudio(bool pending);
    void setTranscribing(bool transcribing);
    void setCapturing(bool capturing);

    bool m_isCapturing = false;
    QString m_liveText;
    bool m_isPausedForSilence = false;
    // Shared with the commits of its run, which outlive it.
    std::shared_ptr<TranscriptAccumulator> m_accumulator = std::make_shared<TranscriptAccumulator>();
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<CommitCompletion> m_commits; // tail of the commit chain
    quint64 m_commitsIssued = 0;
    quint64 m_commitsTaken = 0; // the last commit that has taken its audio
    std::optional<Instant> m_utteranceStartedAt;
    bool m_modelPendingAudio = false;
    bool m_isTranscribing = false;
    int m_pendingTranscriptions = 0;
    bool m_isHearingSpeech = false;
    std::unique_ptr<AudioInput> m_audioInput;
    Scheduler &m_scheduler;
    Endpointing m_endpointing;
    QMutex m_stateLock; // guards m_isMutedForPlayback and m_heldRuns
    std::optional<Scheduler::TimerId> m_monitorTimer;
    std::optional<Instant> m_lastTickAt;
    Instant m_lastVoiceAt;
    bool m_isMutedForPlayback = false;
    std::deque<HeldRun> m_heldRuns;
    BargeInDetector m_bargeIn;
    QMutex m_meterLock; // guards the three meter fields
    int m_buffersSinceTick = 0;
    int m_buffersSinceWatch = 0; // since the last tick
    float m_peakSinceTick = 0;
    int m_quietTicks = 0;
    Instant m_lastAudioSeenAt; // the tick that last saw a buffer
    Instant m_lastReopenAt;
    bool m_inputStalled = false; // reported to onError until audio flows again
    qsizetype m_droppedReported = 0; // of the recognizer buffer's dropped samples
    double m_silenceBeforePauseSeconds = defaultSilenceBeforePause;
};
