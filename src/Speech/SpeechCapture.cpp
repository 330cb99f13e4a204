/*
 * Turns microphone audio into transcript segments. The input's thread calls tap with each buffer;
 * tap feeds the recognizer's sample buffer, or a held run while earlier commits still await their
 * audio, and queues the buffer's level to the main thread. There, noteAudioLevel tracks when an
 * utterance starts. A periodic tick watches the input, logs the audio flow and commits an
 * utterance after enough silence. Each commit awaits the previous commit's completion, so
 * transcriptions finish in the order they were issued. start and stop bracket a run and reset
 * state that is shared under m_stateLock and m_meterLock.
 */
#include "Speech/SpeechCapture.h"

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Core/Text.h"
#include "Core/Uuid.h"
#include "Models/TranscriptSegment.h"

#include <cmath>

SpeechCapture::SpeechCapture(std::unique_ptr<SpeechRecognizer> recognizer, std::unique_ptr<AudioInput> audioInput,
                             Scheduler &scheduler, QObject *parent)
    : SpeechCapturing(parent)
    , m_recognizer(std::move(recognizer))
    , m_audioInput(std::move(audioInput))
    , m_scheduler(scheduler)
    , m_endpointing(Endpointing::longPauseTolerant)
    , m_lastVoiceAt(scheduler.now())
{
    // The recognizer's model state and progress pass straight through as this object's own
    // signals.
    connect(m_recognizer.get(), &SpeechRecognizer::stateChanged, this, &SpeechCapture::modelStateChanged);
    connect(m_recognizer.get(), &SpeechRecognizer::progressChanged, this, &SpeechCapture::modelProgressChanged);
}

SpeechCapture::~SpeechCapture()
{
    // The periodic tick is cancelled so its callback no longer fires for this object.
    if (m_monitorTimer)
        m_scheduler.cancel(*m_monitorTimer);
    // After these the input's thread no longer calls into this object.
    m_audioInput->removeTap();
    m_audioInput->stop();
}

const char *SpeechCapture::name(CommitReason reason)
{
    switch (reason) {
    case CommitReason::utterance:
        return "utterance";
    case CommitReason::turn:
        return "turn";
    case CommitReason::stopped:
        return "stopped";
    case CommitReason::bufferFull:
        return "buffer full";
    }
    // Reached only for a value outside the enumerators.
    return "utterance";
}

float SpeechCapture::rms(const AudioBuffer &buffer)
{
    // An empty buffer counts as silence, which also keeps the division below from dividing by
    // zero.
    if (buffer.channels.empty() || buffer.frameCount() == 0)
        return 0;
    float sum = 0;
    // Only the first channel is measured, and the divisor is the frame count.
    for (float sample : buffer.channels.front())
        sum += sample * sample;
    return std::sqrt(sum / float(buffer.frameCount()));
}

// --- audio thread ---------------------------------------------------------

void SpeechCapture::tap(const AudioBuffer &buffer)
{
    bool muted;
    bool held = false;
    {
        QMutexLocker lock(&m_stateLock);
        muted = m_isMutedForPlayback;
        // While a held run exists, new audio goes to the newest run instead of the recognizer. It
        // reaches the recognizer only after the commits still owed their audio have taken it.
        if (!muted && !m_heldRuns.empty()) {
            HeldRun &run = m_heldRuns.back();
            run.buffers.push_back(buffer);
            run.frames += buffer.frameCount();
            // The same bound as the recognizer's own buffer.
            const double limit = SpeechRecognizer::maxBufferedSeconds * buffer.sampleRate;
            // Whole buffers leave from the front until the run fits. The newest buffer always
            // stays, even when it alone exceeds the limit.
            while (run.buffers.size() > 1 && double(run.frames) > limit) {
                run.frames -= run.buffers.front().frameCount();
                run.buffers.erase(run.buffers.begin());
            }
            held = true;
        }
    }
    // While muted for playback, nothing reaches the recognizer, but the level still goes to the
    // main thread for barge-in detection.
    if (!muted && !held)
        m_recognizer->append(buffer);

    const float level = rms(buffer);
    // Only the level value is captured, so the buffer itself is not used after this call returns.
    QMetaObject::invokeMethod(
        this, [this, level] { noteAudioLevel(level); }, Qt::QueuedConnection);

    // watchInput and reportAudioFlow read and reset these counters on the main thread.
    QMutexLocker lock(&m_meterLock);
    ++m_buffersSinceTick;
    ++m_buffersSinceWatch;
    m_peakSinceTick = std::max(level, m_peakSinceTick);
}

// --- main thread ----------------------------------------------------------

void SpeechCapture::noteAudioLevel(float level)
{
    // A level queued before stop() may arrive after it and is ignored.
    if (!m_isCapturing)
        return;
    // The main thread is the only writer of the flag.
    if (m_isMutedForPlayback) {
        noteLevelDuringPlayback(level);
        return;
    }
    if (level > voiceThreshold) {
        if (!m_utteranceStartedAt) {
            m_utteranceStartedAt = m_scheduler.now();
            setHearingSpeech(true);
        }
        m_lastVoiceAt = m_scheduler.now();
        if (m_isPausedForSilence)
            setPausedForSilence(false);
    }
    // Before speech starts, older silence is trimmed so that only a short lead-in stays before the
    // voice.
    if (!m_utteranceStartedAt)
        letSilenceGo();
    // Only once every earlier commit has taken its audio: until then the
    // buffer stays full and would ask for a commit with every buffer.
    if (m_utteranceStartedAt && m_commitsTaken == m_commitsIssued
        && bufferedSeconds() >= SpeechRecognizer::maxBufferedSeconds - bufferFullHeadroom)
        commitUtterance(CommitReason::bufferFull);
}

void SpeechCapture::letSilenceGo()
{
    {
        QMutexLocker lock(&m_stateLock);
        if (!m_heldRuns.empty()) {
            HeldRun &run = m_heldRuns.back();
            // The first buffer's sample rate turns the kept seconds into frames; an empty run
            // keeps zero frames.
            const double keep = silenceKeptBeforeVoice * (run.buffers.empty() ? 0 : run.buffers.front().sampleRate);
            // A buffer goes only if what remains after it still covers the lead-in. Example: with
            // a keep of 4800 frames and five 1600-frame buffers (8000 frames), two buffers go and
            // 4800 frames remain.
            while (run.buffers.size() > 1 && double(run.frames - run.buffers.front().frameCount()) >= keep) {
                run.frames -= run.buffers.front().frameCount();
                run.buffers.erase(run.buffers.begin());
            }
            // With a held run present, the recognizer's buffer belongs to earlier commits and is
            // left alone.
            return;
        }
    }
    // Audio an issued commit has not taken yet is its utterance, not silence.
    if (m_commitsTaken != m_commitsIssued)
        return;
    SampleBuffer &buffer = m_recognizer->buffer();
    buffer.keepNewest(qsizetype(silenceKeptBeforeVoice * buffer.sampleRate()));
}

void SpeechCapture::noteLevelDuringPlayback(float level)
{
    // The detector counts the buffers over its floor itself; only a trigger goes further.
    if (!m_bargeIn.noteLevelDuringPlayback(level))
        return;
    qCInfo(lcSpeechCapture, "barge-in: level %.4f over floor %.4f (baseline %.4f)", double(level),
           double(m_bargeIn.floor()), double(m_bargeIn.baseline));
    // Talking over playback counts as voice, so the silence clock restarts.
    m_lastVoiceAt = m_scheduler.now();
    if (onSpeechStarted)
        onSpeechStarted();
}

void SpeechCapture::scheduleTick()
{
    // Each firing schedules the next one first, then queues the tick to run on this object's
    // thread.
    m_monitorTimer = m_scheduler.callAfter(tickSeconds, this, [this] {
        scheduleTick();
        QMetaObject::invokeMethod(
            this, [this] { tick(); }, Qt::QueuedConnection);
    });
}

void SpeechCapture::tick()
{
    if (!m_isCapturing)
        return;
    const Instant now = m_scheduler.now();
    if (m_lastTickAt) {
        const double lateness = (now - *m_lastTickAt) - tickSeconds;
        if (lateness > lateTickReport)
            qCCritical(lcSpeechCapture, "tick %.1fs late — the main actor was blocked", lateness);
    }
    m_lastTickAt = now;
    watchInput(now);
    reportAudioFlow();

    const double silence = m_scheduler.now() - m_lastVoiceAt;
    // Only an utterance that has begun is committed after the silence; turn-based endpointing
    // marks the commit as a finished turn.
    if (silence >= utteranceEndingSilence && m_utteranceStartedAt)
        commitUtterance(m_endpointing == Endpointing::turnBased ? CommitReason::turn : CommitReason::utterance);
    if (m_endpointing == Endpointing::longPauseTolerant) {
        // In long-pause-tolerant mode, a pause is reported once the silence reaches the configured
        // length.
        const bool paused = silence >= m_silenceBeforePauseSeconds;
        if (paused != m_isPausedForSilence)
            setPausedForSilence(paused);
    }
}

void SpeechCapture::reportAudioFlow()
{
    if (++m_quietTicks < ticksPerAudioFlowReport)
        return;
    m_quietTicks = 0;
    // Only a full buffer whose audio no commit could take (the model not
    // ready yet) lets samples go; that is never silent.
    const qsizetype dropped = m_recognizer->buffer().dropped();
    // The dropped count only grows, so the difference is what was lost since the last report.
    if (dropped > m_droppedReported) {
        qCCritical(lcSpeechCapture, "the recognizer's buffer was full: %lld samples of the oldest audio dropped",
                   qlonglong(dropped - m_droppedReported));
        m_droppedReported = dropped;
    }
    int count;
    float peak;
    {
        QMutexLocker lock(&m_meterLock);
        count = std::exchange(m_buffersSinceTick, 0);
        peak = std::exchange(m_peakSinceTick, 0.0f);
    }
    if (count == 0) {
        qCCritical(lcSpeechCapture, "no audio buffers in the last 5s — the input tap is not delivering");
        return;
    }
    if (m_isMutedForPlayback) {
        qCInfo(lcSpeechCapture, "playback: %d buffers, peak %.4f, baseline %.4f, barge-in floor %.4f", count,
               double(peak), double(m_bargeIn.baseline), double(m_bargeIn.floor()));
    } else {
        qCInfo(lcSpeechCapture, "audio ok: %d buffers, peak %.4f, voiced=%s", count, double(peak),
               m_utteranceStartedAt ? "true" : "false");
    }
}

// Every tick, so that a stopped input is told and reopened within five
// seconds of its last audio, not at the end of a five-second report window.
void SpeechCapture::watchInput(Instant now)
{
    int arrived;
    {
        QMutexLocker lock(&m_meterLock);
        arrived = std::exchange(m_buffersSinceWatch, 0);
    }
    // Any arrival ends a stall and moves the time of the last audio to now.
    if (arrived > 0) {
        m_lastAudioSeenAt = now;
        if (std::exchange(m_inputStalled, false))
            qCInfo(lcSpeechCapture, "audio flows again");
        return;
    }
    if (now - m_lastAudioSeenAt < inputStallSeconds)
        return;
    // The first tick of a stall reports the error and reopens at once. Later ticks reopen only
    // once reopenSeconds have passed since the last attempt.
    if (!m_inputStalled) {
        m_inputStalled = true;
        qCCritical(lcSpeechCapture, "the input delivered nothing for %.1fs; opening it again", now - m_lastAudioSeenAt);
        if (onError)
            onError(CaptureError::microphoneStopped());
    } else if (now - m_lastReopenAt < reopenSeconds) {
        return;
    }
    m_lastReopenAt = now;
    reopenInput();
}

void SpeechCapture::installTap(const AudioInput::Format &format)
{
    // Any earlier tap is removed before the new one is installed with this format.
    m_audioInput->removeTap();
    m_audioInput->installTap(tapFrameCount, format, [this](const AudioBuffer &buffer) { tap(buffer); });
}

void SpeechCapture::reopenInput()
{
    m_audioInput->stop();
    // The device that comes back may have another format.
    const AudioInput::Format format = m_audioInput->inputFormat();
    // With no usable device the input stays stopped, and a later tick tries again after
    // reopenSeconds.
    if (format.sampleRate <= 0 || format.channelCount <= 0) {
        qCCritical(lcSpeechCapture, "reopening the input: no usable input device yet");
        return;
    }
    installTap(format);
    if (const std::optional<QString> failure = m_audioInput->start())
        qCCritical(lcSpeechCapture, "reopening the input failed: %s", qUtf8Printable(*failure));
    else
        qCInfo(lcSpeechCapture, "input reopened: %f Hz, %u ch", format.sampleRate, unsigned(format.channelCount));
}

double SpeechCapture::bufferedSeconds()
{
    {
        QMutexLocker lock(&m_stateLock);
        // While this run's audio is held back, that is what it has buffered.
        if (!m_heldRuns.empty()) {
            const HeldRun &run = m_heldRuns.back();
            const double rate = run.buffers.empty() ? 0 : run.buffers.front().sampleRate;
            // A rate of zero, from an empty run, reports nothing buffered instead of dividing by
            // zero.
            return rate > 0 ? double(run.frames) / rate : 0;
        }
    }
    return m_recognizer->buffer().bufferedSeconds();
}

void SpeechCapture::commitUtterance(CommitReason reason)
{
    const double buffered = bufferedSeconds();
    // Written as !(buffered > 0), so a NaN also counts as nothing buffered.
    if (!(buffered > 0))
        return;
    // If the model is not ready, the audio stays buffered and is flagged as pending.
    // prepareModelThenCommit commits it once the model is ready, if capture still runs.
    if (!m_recognizer->state().isReady()) {
        qCInfo(lcSpeechCapture, "commit deferred: model not ready (%.*fs buffered)", 1, buffered);
        setModelPendingAudio(true);
        return;
    }
    setModelPendingAudio(false);
    // With no utterance started, the commit is dated from now.
    const Instant startedAt = m_utteranceStartedAt.value_or(m_scheduler.now());
    if (reason == CommitReason::bufferFull) {
        // The speech goes on; what follows is dated from here.
        m_utteranceStartedAt = m_scheduler.now();
    } else {
        m_utteranceStartedAt.reset();
        setHearingSpeech(false);
    }
    ++m_pendingTranscriptions;
    setTranscribing(true);

    // Each commit gets a fresh completion and awaits the previous one, so transcriptions reach the
    // accumulator in the order they were issued.
    std::shared_ptr<CommitCompletion> previous = std::exchange(m_commits, std::make_shared<CommitCompletion>());
    // The accumulator is passed in, so a later start() that replaces m_accumulator does not
    // redirect this commit's text.
    fireAndForget(runCommit(QPointer<SpeechCapture>(this), std::move(previous), m_commits, ++m_commitsIssued, startedAt,
                            reason, m_accumulator),
                  lcSpeechCapture);
}

QCoro::Task<> SpeechCapture::runCommit(QPointer<SpeechCapture> self, std::shared_ptr<CommitCompletion> previous,
                                       std::shared_ptr<CommitCompletion> done, quint64 number, Instant startedAt,
                                       CommitReason reason, std::shared_ptr<TranscriptAccumulator> accumulator)
{
    // Awaiters are named: g++ 12 destroys temporaries of a co_await expression twice.
    CommitCompletion::Awaiter previousFinished(std::move(previous));
    // A previous completion that is null or already finished lets this commit go on at once.
    co_await previousFinished;
    // Even when the capture is gone, the completion still finishes so that later commits and
    // waiters are released.
    if (!self) {
        done->finish();
        co_return;
    }
    // The recognizer takes its audio as the call begins; audio of a later
    // run that was held back may then follow it into the buffer.
    QCoro::Task<QString> transcription = self->m_recognizer->finishUtterance();
    // Runs held for this commit number are appended only after finishUtterance has taken its
    // audio, so they never mix into this utterance.
    self->releaseHeldAudio(number);
    const QString text = co_await transcription;
    if (!self) {
        done->finish();
        co_return;
    }

    if (!text.isEmpty()) {
        accumulator->partial(text, startedAt);
        // If flush returns nothing, no segment is reported.
        if (const auto flushed = accumulator->flush(self->m_scheduler.now())) {
            qCInfo(lcSpeechCapture, "commit(%s): +%lld → total %lld", name(reason),
                   qlonglong(Text::characterCount(flushed->text)),
                   qlonglong(Text::characterCount(accumulator->fullText())));
            if (self->onSegment)
                self->onSegment(TranscriptSegment{Uuid::fresh(), flushed->text, flushed->startedAt, std::nullopt});
            // Only a turn commit also reports the text as a finalized turn.
            if (self && reason == CommitReason::turn && self->onTurnFinalized)
                self->onTurnFinalized(flushed->text);
        }
    }
    if (self) {
        // Transcribing stays true while any other commit is still pending.
        self->m_pendingTranscriptions = std::max(self->m_pendingTranscriptions - 1, 0);
        self->setTranscribing(self->m_pendingTranscriptions > 0);
    }
    // Finished last, so a waiter resumes only after this commit's text is recorded and reported.
    done->finish();
}

void SpeechCapture::releaseHeldAudio(quint64 finishedTaking)
{
    // letSilenceGo and the buffer-full check compare this count of commits that took their audio
    // with m_commitsIssued.
    m_commitsTaken = finishedTaking;
    QMutexLocker lock(&m_stateLock);
    // Example: commits 4 and 5 are issued, and a run is held at start() with releaseAfterCommit 5.
    // The run stays held after commit 4 and is appended when commit 5 calls this.
    while (!m_heldRuns.empty() && m_heldRuns.front().releaseAfterCommit <= finishedTaking) {
        // Under the lock, so the input's next buffer lands after these.
        for (const AudioBuffer &buffer : m_heldRuns.front().buffers)
            m_recognizer->append(buffer);
        m_heldRuns.pop_front();
    }
}

void SpeechCapture::dropHeldRun(bool pushed)
{
    // Only a start() that pushed a run pops one, and it pops the newest.
    if (!pushed)
        return;
    QMutexLocker lock(&m_stateLock);
    if (!m_heldRuns.empty())
        m_heldRuns.pop_back();
}

QCoro::Task<> SpeechCapture::waitForPendingTranscriptions()
{
    // Only the newest completion is awaited; it finishes after every earlier one because each
    // commit waits for its predecessor.
    CommitCompletion::Awaiter allFinished(m_commits);
    co_await allFinished;
}

void SpeechCapture::setMutedForPlayback(bool muted)
{
    {
        QMutexLocker lock(&m_stateLock);
        m_isMutedForPlayback = muted;
    }
    // Each playback period starts the barge-in baseline afresh.
    m_bargeIn.reset();
    // After playback, silence is counted from now, so the playback time does not end an utterance
    // at once.
    if (!muted)
        m_lastVoiceAt = m_scheduler.now();
}

QCoro::Task<> SpeechCapture::prepareModel()
{
    QPointer<SpeechCapture> self(this);
    QCoro::Task<> preparing = m_recognizer->prepare();
    co_await preparing;
    if (!self)
        co_return;
    // Only a failed preparation is reported, carrying the model state's message.
    if (modelState().isFailed() && onError)
        onError(CaptureError::modelUnavailable(modelState().message));
}

QCoro::Task<> SpeechCapture::prepareModelThenCommit()
{
    QPointer<SpeechCapture> self(this);
    QCoro::Task<> preparing = prepareModel();
    co_await preparing;
    // Audio spoken while the model loaded is transcribed as soon as it can be.
    if (self && self->m_isCapturing && self->m_recognizer->state().isReady() && self->bufferedSeconds() > 0)
        self->commitUtterance(CommitReason::utterance);
}

std::optional<CaptureError> SpeechCapture::start(Endpointing endpointing)
{
    if (m_isCapturing)
        return std::nullopt;

    // Commits of the previous run still waiting for their audio keep it:
    // this run's audio is held back until they have taken theirs.
    const bool earlierCommitsPending = m_commitsTaken < m_commitsIssued;
    m_endpointing = endpointing;
    m_accumulator = std::make_shared<TranscriptAccumulator>();
    setLiveText(QString());
    setPausedForSilence(false);
    m_lastVoiceAt = m_scheduler.now();
    m_utteranceStartedAt.reset();
    setHearingSpeech(false);
    // With nothing pending, audio left from before this run is discarded; otherwise it belongs to
    // a pending commit.
    if (!earlierCommitsPending)
        m_recognizer->buffer().take();
    // A transcription still pending from the last run keeps the transcribing flag set.
    if (m_pendingTranscriptions == 0)
        setTranscribing(false);
    {
        QMutexLocker lock(&m_stateLock);
        m_isMutedForPlayback = false;
        // The run is released once commit number m_commitsIssued, the last commit issued so far,
        // has taken its audio.
        if (earlierCommitsPending)
            m_heldRuns.push_back(HeldRun{m_commitsIssued, {}, 0});
    }
    m_bargeIn.reset();
    m_lastVoiceAt = m_scheduler.now();
    m_inputStalled = false;
    m_quietTicks = 0;
    m_lastAudioSeenAt = m_scheduler.now();
    {
        QMutexLocker lock(&m_meterLock);
        m_buffersSinceTick = 0;
        m_buffersSinceWatch = 0;
        m_peakSinceTick = 0;
    }

    const AudioInput::Format format = m_audioInput->inputFormat();
    // A rate or channel count of zero or less means there is no usable device.
    if (format.sampleRate <= 0 || format.channelCount <= 0) {
        qCCritical(lcSpeechCapture, "input format unusable: %f Hz, %u ch", format.sampleRate,
                   unsigned(std::max(format.channelCount, 0)));
        // Undoes the run this call pushed, so a failed start leaves no run to absorb audio.
        dropHeldRun(earlierCommitsPending);
        return CaptureError::audioInputUnavailable();
    }
    qCInfo(lcSpeechCapture, "input format: %f Hz, %u ch", format.sampleRate, unsigned(format.channelCount));

    installTap(format);
    if (const std::optional<QString> failure = m_audioInput->start()) {
        dropHeldRun(earlierCommitsPending);
        return CaptureError::audioEngineFailed(*failure);
    }
    setCapturing(true);

    // Capture starts even while the model loads; audio keeps buffering until the model is ready.
    if (!m_recognizer->state().isReady())
        fireAndForget(prepareModelThenCommit(), lcSpeechCapture);

    m_lastTickAt = m_scheduler.now();
    scheduleTick();
    qCInfo(lcSpeechCapture, "capture started, whisper=%s", m_recognizer->state().isReady() ? "ready" : "loading");
    return std::nullopt;
}

void SpeechCapture::stop()
{
    if (!m_isCapturing)
        return;
    setCapturing(false);
    if (m_monitorTimer) {
        m_scheduler.cancel(*m_monitorTimer);
        m_monitorTimer.reset();
    }
    m_audioInput->removeTap();
    if (m_audioInput->isRunning())
        m_audioInput->stop();

    // Counted before the stopped commit runs, so its utterance is not included.
    const qsizetype characters = Text::characterCount(fullText());
    const qsizetype segments = m_accumulator->committed.size();
    // This final commit runs after the tap is removed, so no later audio joins it.
    commitUtterance(CommitReason::stopped);

    {
        QMutexLocker lock(&m_stateLock);
        m_isMutedForPlayback = false;
    }
    m_bargeIn.reset();
    m_lastVoiceAt = m_scheduler.now();
    setLiveText(QString());
    setPausedForSilence(false);
    setHearingSpeech(false);
    qCInfo(lcSpeechCapture, "capture stopped, total %lld chars in %lld segments", qlonglong(characters),
           qlonglong(segments));
}

// --- published state ------------------------------------------------------

void SpeechCapture::setLiveText(const QString &text)
{
    m_liveText = text;
    emit liveTextChanged(m_liveText);
}

void SpeechCapture::setPausedForSilence(bool paused)
{
    m_isPausedForSilence = paused;
    emit isPausedForSilenceChanged(paused);
}

void SpeechCapture::setHearingSpeech(bool hearing)
{
    // Emits only on an actual change; setLiveText and setPausedForSilence emit on every call.
    if (std::exchange(m_isHearingSpeech, hearing) != hearing)
        emit isHearingSpeechChanged(hearing);
}

void SpeechCapture::setModelPendingAudio(bool pending)
{
    if (std::exchange(m_modelPendingAudio, pending) != pending)
        emit modelPendingAudioChanged(pending);
}

void SpeechCapture::setTranscribing(bool transcribing)
{
    if (std::exchange(m_isTranscribing, transcribing) != transcribing)
        emit isTranscribingChanged(transcribing);
}

void SpeechCapture::setCapturing(bool capturing)
{
    if (std::exchange(m_isCapturing, capturing) != capturing)
        emit isCapturingChanged(capturing);
}
