/*
 * Tests how SpeechCapture opens and closes utterances from input levels and when it delivers
 * segments and turn ends. It also covers how the pause flag, playback muting and barge-in
 * interact, and how it handles start failures, model preparation, audio-flow reports and an input
 * that stops. The fixture wires a real SpeechRecognizer over the steerable
 * SpeechCaptureTestEngine, a FakeAudioInput and a VirtualScheduler, and records every callback as
 * a string. Tests move virtual time with at(), feed constant-level buffers with buffer() or
 * speak(), and wait with settled() or eventually() for transcriptions that finish on another
 * thread.
 */
#include "Speech/SpeechCapture.h"

#include "Core/LogStore.h"
#include "Models/TranscriptSegment.h"
#include "SpeechCaptureTestEngine.h"
#include "support/FakeAudioInput.h"
#include "support/VirtualScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QStringList captureLog()
{
    // Keeps only SpeechCapture lines, in logged order, so other components' logging cannot disturb
    // exact matches.
    QStringList lines;
    for (const LogStore::Entry &entry : LogStore::instance().entries()) {
        if (entry.category == QLatin1String("SpeechCapture"))
            lines << entry.message;
    }
    return lines;
}

// Waits, with a deadline, for work that finishes on another thread.
bool eventually(const std::function<bool()> &condition)
{
    // Ten seconds of real time, whatever the virtual clock shows.
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Handles events for up to 10 ms per round, so results posted back from worker threads get
        // delivered.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The capture with the real recognizer driver over a steerable engine, a
// fake input and virtual time. Times below are seconds since the test began;
// ticks fall on every multiple of 0.5 s after start().
class SpeechCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        LogStore::instance().clear();
        auto fakeInput = std::make_unique<FakeAudioInput>();
        // A plain pointer taken before ownership moves into the capture; it is valid only while
        // the capture lives.
        input = fakeInput.get();
        capture = std::make_unique<SpeechCapture>(std::make_unique<SpeechRecognizer>(engine, time, models.path()),
                                                  std::move(fakeInput), time);
        // Every callback is recorded as a prefixed string in one list, so tests check both the
        // kinds and the order of segments, turn ends and barge-ins.
        capture->onSegment = [this](const TranscriptSegment &segment) {
            segments << segment;
            events << QStringLiteral("segment:") + segment.text;
        };
        capture->onTurnFinalized = [this](const QString &text) { events << QStringLiteral("turn:") + text; };
        capture->onError = [this](const CaptureError &error) { errors << error.description(); };
        capture->onSpeechStarted = [this] { events << QStringLiteral("barge-in"); };
        // Taken after construction. Tests that run several rows take it again before each start,
        // because at() measures from it.
        t0 = time.now();
    }

    void TearDown() override
    {
        // Opens both gates so any engine work a test left blocked can end, then waits for the
        // thread pool so that work finishes before the capture is destroyed.
        engine->downloadGate.open();
        engine->transcriptionGate.open();
        QThreadPool::globalInstance()->waitForDone();
        capture.reset();
    }

    void prepare()
    {
        QCoro::waitFor(capture->prepareModel());
        ASSERT_EQ(capture->modelState(), ModelState::ready());
    }

    void at(double seconds)
    {
        // The distance from now to t0 + seconds. The tests rely on this advance running the ticks
        // that fall due along the way.
        const double step = (t0 + seconds) - time.now();
        ASSERT_GE(step, 0) << "time only moves forward";
        time.advance(step);
    }

    // One buffer of constant level at the current instant; its level is
    // handled at once.
    void buffer(float level, qsizetype frames = 2048)
    {
        input->deliver({QList<float>(frames, level)});
        // Runs what the delivery queued, so the level is handled before the test's next line.
        time.runPending();
    }

    // Voice at `level` in 2048-frame buffers from `from` until before `to`.
    int speak(double from, double to, float level = 0.1f)
    {
        int count = 0;
        // The 1e-9 stops one extra buffer from starting at `to` when the summed buffer lengths
        // land a hair below it. The returned count lets callers compute the samples heard as count
        // × 2048.
        for (double t = from; t < to - 1e-9; t += input->bufferSeconds()) {
            at(t);
            buffer(level);
            ++count;
        }
        return count;
    }

    bool settled()
    {
        // Polls until isTranscribing() drops, because the transcription runs on another thread.
        return eventually([this] { return !capture->isTranscribing(); });
    }

    QStringList segmentTexts() const
    {
        QStringList texts;
        for (const auto &segment : segments)
            texts << segment.text;
        return texts;
    }

    VirtualScheduler time;
    QTemporaryDir models;
    // Shared with the recognizer; tests steer it through its gates, fixedText and loadError.
    std::shared_ptr<SpeechCaptureTestEngine> engine = std::make_shared<SpeechCaptureTestEngine>();
    FakeAudioInput *input = nullptr;
    std::unique_ptr<SpeechCapture> capture;
    Instant t0;
    QList<TranscriptSegment> segments;
    QStringList events;
    QStringList errors;
};

QString heard(qsizetype samples)
{
    // The text the test engine returns for that many samples. Comparing segment texts with it
    // checks how many samples each utterance carried; the long-speech test reads that count back
    // from the text's second word.
    return SpeechCaptureTestEngine::textFor(samples);
}

} // namespace

TEST(SpeechCaptureLevel, IsTheRmsOfTheFirstChannelOnly)
{
    // For 0.3 and −0.4 the mean square is (0.09 + 0.16) / 2 = 0.125. No channels, or an empty
    // first channel, gives 0.
    const struct {
        const char *name;
        std::vector<std::vector<float>> channels;
        float expected;
    } cases[] = {
        {"no channels", {}, 0},
        {"no frames", {{}}, 0},
        {"one channel", {{0.3f, -0.4f}}, std::sqrt(0.125f)},
        {"second channel ignored", {{0.3f, -0.4f}, {1.0f, 1.0f}}, std::sqrt(0.125f)},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        AudioBuffer buffer;
        buffer.sampleRate = 16000;
        buffer.channels = row.channels;
        EXPECT_FLOAT_EQ(SpeechCapture::rms(buffer), row.expected);
    }
}

TEST_F(SpeechCaptureTest, VoiceAboveTheThresholdOpensAnUtteranceThatSilenceOfOneAndAHalfSecondsCloses)
{
    // 6145 samples are the 3 × 2048 quiet samples plus the one voiced frame, so the quiet audio
    // before the voice becomes part of the utterance. Exactly 0.01 must not count as voice; one
    // float step above it must.
    const struct {
        const char *name;
        Endpointing endpointing;
        float level;
        QStringList events;
    } cases[] = {
        {"exactly the threshold is not voice", Endpointing::longPauseTolerant, 0.01f, {}},
        {"just above the threshold",
         Endpointing::longPauseTolerant,
         std::nextafter(0.01f, 1.0f),
         {"segment:" + heard(6145)}},
        {"a turn ends the same way",
         Endpointing::turnBased,
         std::nextafter(0.01f, 1.0f),
         {"segment:" + heard(6145), "turn:" + heard(6145)}},
    };
    prepare();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        events.clear();
        t0 = time.now();
        ASSERT_EQ(capture->start(row.endpointing), std::nullopt);
        const bool voiced = !row.events.isEmpty();
        QSignalSpy transcribing(capture.get(), &SpeechCapture::isTranscribingChanged);

        at(0.25);
        buffer(0.001f, 3 * 2048); // quiet, but audio for the recognizer
        at(0.5);
        buffer(row.level, 1); // a one-frame buffer's level is its sample
        EXPECT_EQ(capture->isHearingSpeech(), voiced);
        // The utterance is dated at the voiced frame at 0.5 s, not at the quiet audio before it.
        EXPECT_EQ(capture->currentUtteranceStartedAt(), voiced ? std::optional(t0 + 0.5) : std::nullopt);

        at(1.5); // 1.0 s of silence
        EXPECT_TRUE(transcribing.isEmpty());
        at(2.0); // exactly 1.5 s: the commit is issued
        // The first change carries true, meaning a transcription began, and it happens only when
        // there was voice.
        EXPECT_EQ(!transcribing.isEmpty() && transcribing.first().first().toBool(), voiced);
        EXPECT_EQ(capture->isHearingSpeech(), false);
        ASSERT_TRUE(settled());
        // Turn-based endpointing delivers the turn end right after its segment.
        EXPECT_EQ(events, row.events);
        if (voiced) {
            EXPECT_EQ(segments.last().timestamp, t0 + 0.5);
            EXPECT_EQ(segments.last().originalText, std::nullopt);
            EXPECT_EQ(capture->fullText(), heard(6145));
        }
        capture->stop();
        ASSERT_TRUE(settled());
        time.advance(1);
    }
}

TEST_F(SpeechCaptureTest, PauseFlagRisesAtExactlyTheSettingInLongPauseRunsOnly)
{
    const struct {
        const char *name;
        Endpointing endpointing;
        bool pauses;
    } cases[] = {
        {"long-pause tolerant", Endpointing::longPauseTolerant, true},
        {"turn-based", Endpointing::turnBased, false},
    };
    prepare();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        t0 = time.now();
        // Set before start so the run counts three seconds of silence to the pause flag.
        capture->setSilenceBeforePauseSeconds(3);
        ASSERT_EQ(capture->start(row.endpointing), std::nullopt);
        QSignalSpy published(capture.get(), &SpeechCapturing::isPausedForSilenceChanged);

        at(2.5);
        EXPECT_FALSE(capture->isPausedForSilence());
        at(3.0);
        // With no voice since start, the flag rises on the tick at exactly 3.0 s and is published
        // once, but only in long-pause runs.
        EXPECT_EQ(capture->isPausedForSilence(), row.pauses);
        EXPECT_EQ(published.count(), row.pauses ? 1 : 0);
        at(3.25);
        buffer(0.1f); // the next voice lowers it at once
        EXPECT_FALSE(capture->isPausedForSilence());

        capture->stop();
        ASSERT_TRUE(settled());
        // Stopping lowers the flag as well.
        EXPECT_FALSE(capture->isPausedForSilence());
        time.advance(1);
    }
}

TEST_F(SpeechCaptureTest, TurnsAreFinalizedAfterTheirSegmentAndNeverByStop)
{
    const struct {
        const char *name;
        Endpointing endpointing;
        bool endedByStop;
        bool turn;
    } cases[] = {
        {"long pause, silence", Endpointing::longPauseTolerant, false, false},
        {"turn-based, silence", Endpointing::turnBased, false, true},
        {"turn-based, stop", Endpointing::turnBased, true, false},
    };
    prepare();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        events.clear();
        t0 = time.now();
        ASSERT_EQ(capture->start(row.endpointing), std::nullopt);
        // Voice from 0.5 s to just before 1.5 s. By 3.5 the 1.5 s of silence has elapsed on an
        // earlier tick.
        const int buffers = speak(0.5, 1.5);
        const QString text = heard(buffers * 2048);
        // Stopping at 1.6 s, before 1.5 s of silence, still delivers the utterance as a segment,
        // but the table expects no turn end.
        if (row.endedByStop) {
            at(1.6);
            capture->stop();
        } else {
            at(3.5);
        }
        ASSERT_TRUE(settled());
        QStringList expected{"segment:" + text};
        if (row.turn)
            expected << "turn:" + text;
        EXPECT_EQ(events, expected);
        capture->stop();
        time.advance(1);
    }
}

TEST_F(SpeechCaptureTest, ShortOrBlankUtterancesGiveNoSegmentAndTranscribingEnds)
{
    // fixedText makes the engine return that text whatever it hears. 4800 samples give no segment,
    // white space alone gives none, and surrounding white space is trimmed away.
    const struct {
        const char *name;
        qsizetype frames;
        std::optional<QString> recognized;
        QStringList events;
    } cases[] = {
        {"0.3 s of audio", 4800, std::nullopt, {}},
        {"white space only", 8192, QStringLiteral(" \n\t"), {}},
        {"surrounding white space is trimmed", 8192, QStringLiteral("  go on \n"), {"segment:go on", "turn:go on"}},
    };
    prepare();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        events.clear();
        engine->fixedText = row.recognized;
        t0 = time.now();
        ASSERT_EQ(capture->start(Endpointing::turnBased), std::nullopt);
        QSignalSpy transcribing(capture.get(), &SpeechCapture::isTranscribingChanged);
        at(0.5);
        buffer(0.1f, row.frames);
        at(2.0);
        ASSERT_TRUE(settled());
        EXPECT_EQ(events, row.events);
        // isTranscribing rises and falls exactly once in every row, even when no segment results.
        ASSERT_EQ(transcribing.count(), 2);
        EXPECT_EQ(transcribing[0][0].toBool(), true);
        EXPECT_EQ(transcribing[1][0].toBool(), false);
        capture->stop();
        time.advance(1);
    }
}

TEST_F(SpeechCaptureTest, StartingTwiceChangesNothingAndStopWithNothingBufferedCommitsNothing)
{
    prepare();
    ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
    at(0.5);
    buffer(0.1f, 8192);
    // A second start while running returns no error. It leaves the input started once, keeps the
    // open utterance with its 8192 buffered samples, and does not switch to turn-based
    // endpointing.
    EXPECT_EQ(capture->start(Endpointing::turnBased), std::nullopt);
    EXPECT_EQ(input->startCount(), 1);
    EXPECT_EQ(capture->currentUtteranceStartedAt(), t0 + 0.5);
    EXPECT_EQ(capture->recognizer().buffer().count(), 8192);
    capture->stop();
    ASSERT_TRUE(settled());
    // Still the first run's long-pause endpointing: no turn.
    EXPECT_EQ(events, QStringList{"segment:" + heard(8192)});

    // A run without audio: stop has nothing to commit.
    ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
    at(1.5);
    capture->stop();
    EXPECT_FALSE(capture->isTranscribing());
    EXPECT_EQ(segments.size(), 1);
    // The totals cover this run only; the earlier run's segment is not counted.
    EXPECT_TRUE(captureLog().contains(QStringLiteral("capture stopped, total 0 chars in 0 segments")));
    capture->stop(); // not capturing: nothing happens
    EXPECT_FALSE(capture->isCapturing());
}

TEST_F(SpeechCaptureTest, UtterancesWaitForTheModelAndAreTranscribedOnceItIsReady)
{
    // With the download held, start() still succeeds while the model is only preparing.
    engine->downloadGate.close();
    ASSERT_EQ(capture->start(Endpointing::turnBased), std::nullopt);
    EXPECT_EQ(capture->modelState(), ModelState::preparing());
    const int buffers = speak(0.5, 1.5);
    at(3.5); // ticks at 3.0 and 3.5 find the utterance over
    EXPECT_TRUE(capture->modelPendingAudio());
    EXPECT_TRUE(capture->isHearingSpeech());
    EXPECT_FALSE(capture->isTranscribing());
    // Each of the two ticks that found the utterance over logs a deferral instead of committing,
    // and the utterance stays open.
    EXPECT_EQ(captureLog().filter(QStringLiteral("commit deferred: model not ready (1.0s buffered)")).size(), 2);

    at(4.0);
    const int more = speak(4.0, 4.5); // spoken while the model still loads
    engine->downloadGate.open();
    // The model becomes ready on another thread, so the test polls for it.
    ASSERT_TRUE(eventually([this] { return capture->modelState() == ModelState::ready(); }));
    ASSERT_TRUE(settled());
    // Everything buffered becomes one utterance, and not the end of a turn.
    EXPECT_EQ(events, QStringList{"segment:" + heard((buffers + more) * 2048)});
    EXPECT_FALSE(capture->modelPendingAudio());
    EXPECT_EQ(segments.first().timestamp, t0 + 0.5);
}

TEST_F(SpeechCaptureTest, SegmentsArriveInOrderWhileATranscriptionIsSlow)
{
    prepare();
    // Holds every transcription until the gate opens, so the first utterance blocks while the
    // second is committed.
    engine->transcriptionGate.close();
    ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
    const int first = speak(0.5, 1.0);
    at(3.0);
    // Confirms the first utterance's transcription is the one waiting before more voice is spoken.
    ASSERT_TRUE(eventually([this] { return engine->transcriptionGate.waiting() == 1; }));
    const int second = speak(3.0, 3.5);
    at(5.5);
    // The second utterance was committed by 5.5 s, but it waits behind the first, so nothing has
    // been delivered yet.
    EXPECT_TRUE(segments.isEmpty());

    engine->transcriptionGate.open();
    ASSERT_TRUE(settled());
    EXPECT_EQ(segmentTexts(), QStringList({heard(first * 2048), heard(second * 2048)}));
    EXPECT_EQ(segments[0].timestamp, t0 + 0.5);
    EXPECT_EQ(segments[1].timestamp, t0 + 3.0);
    EXPECT_NE(segments[0].id, segments[1].id);
    // fullText joins the segments in spoken order with one space.
    EXPECT_EQ(capture->fullText(), heard(first * 2048) + " " + heard(second * 2048));
}

TEST_F(SpeechCaptureTest, SpeechLongerThanTheBufferIsCommittedInPiecesThatLoseNoSample)
{
    prepare();
    ASSERT_EQ(capture->start(Endpointing::turnBased), std::nullopt);
    // 184 s without a pause overflows the recognizer's buffer, so one piece is committed when the
    // buffer is full and the rest at the silence.
    const int buffers = speak(0.5, 0.5 + 3 * 60 + 4); // 184 s without a pause
    at(184.5 + 2);
    ASSERT_TRUE(settled());

    ASSERT_EQ(segments.size(), 2);
    qsizetype samples = 0;
    for (const TranscriptSegment &segment : segments) {
        const qsizetype heardSamples = segment.text.section(' ', 1).toLongLong();
        // Each piece fits within maxBufferedSeconds at 16 kHz, and the pieces add up to every
        // spoken sample, so no sample was dropped or counted twice.
        EXPECT_LE(heardSamples, qsizetype(SpeechRecognizer::maxBufferedSeconds * 16000)) << "nothing dropped";
        samples += heardSamples;
    }
    EXPECT_EQ(samples, qsizetype(buffers) * 2048);
    EXPECT_EQ(segments[0].timestamp, t0 + 0.5);
    // The second piece is dated where the first one ended.
    const double firstSeconds = segments[0].text.section(' ', 1).toDouble() / 16000;
    EXPECT_NEAR(segments[1].timestamp - (t0 + 0.5), firstSeconds, input->bufferSeconds());
    // A piece cut off by the buffer is not the end of a turn.
    EXPECT_EQ(events.filter(QStringLiteral("turn:")), QStringList{"turn:" + segments[1].text});
    capture->stop();
}

// A pause of minutes is ordinary when thinking out loud: the silence goes
// without a commit or a line about dropped audio, and the utterance after it
// is one segment with its lead-in and every sample of its voice.
TEST_F(SpeechCaptureTest, AnUtteranceAfterMinutesOfSilenceIsOneSegmentAndTheSilenceIsNoDrop)
{
    prepare();
    ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
    speak(0.5, 150.5, 0.0f); // longer than the recognizer's buffer holds
    EXPECT_TRUE(segments.isEmpty());
    // Silent buffers never open an utterance, so not even a deferred commit is logged.
    EXPECT_EQ(captureLog().filter(QStringLiteral("commit")), QStringList());
    const int voiced = speak(150.5, 153.3);
    at(156);
    ASSERT_TRUE(settled());

    const qsizetype leadIn = qsizetype(SpeechCapture::silenceKeptBeforeVoice * 16000);
    // Only silenceKeptBeforeVoice seconds of lead-in at 16 kHz precede the voice. The older
    // silence was let go without being counted as dropped.
    EXPECT_EQ(segmentTexts(), QStringList{heard(leadIn + voiced * 2048)});
    // Dated at the first voiced buffer, not at the start of the lead-in.
    EXPECT_EQ(segments.first().timestamp, t0 + 150.5);
    EXPECT_EQ(captureLog().filter(QStringLiteral("commit(buffer full)")), QStringList());
    EXPECT_EQ(captureLog().filter(QStringLiteral("dropped")), QStringList());
    EXPECT_EQ(capture->recognizer().buffer().dropped(), 0);
    EXPECT_TRUE(errors.isEmpty());
    capture->stop();
}

TEST_F(SpeechCaptureTest, QuickStopAndStartKeepsEachRunsAudioInItsOwnRun)
{
    const struct {
        const char *name;
        bool speaksBeforeStop; // the stop then commits B behind A
    } cases[] = {
        {"stop commits an utterance behind a slow one", true},
        {"stop finds nothing new while a transcription runs", false},
    };
    prepare();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        segments.clear();
        t0 = time.now();
        // Closed again in each row, so utterance A's transcription blocks until the test opens it.
        engine->transcriptionGate.close();
        ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
        const int a = speak(0.5, 1.0);
        at(3.0); // A's commit has taken its audio and is being transcribed
        ASSERT_TRUE(eventually([this] { return engine->transcriptionGate.waiting() == 1; }));
        const int b = row.speaksBeforeStop ? speak(3.0, 3.6) : 0;
        at(3.625);
        // Stopping at 3.625 s commits B in the first row, and B queues behind A.
        capture->stop();

        bool drained = false;
        // The capture and the flag are passed as parameters rather than captured. A coroutine
        // copies its parameters into its frame, whereas this lambda, which would hold any
        // captures, is a temporary gone after the statement.
        auto waiting = [](SpeechCapture *capture, bool *drained) -> QCoro::Task<> {
            co_await capture->waitForPendingTranscriptions();
            *drained = true;
        }(capture.get(), &drained);

        // Restarts at once, while run one's transcriptions are still held.
        ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
        const int c = speak(3.75, 4.5);
        // Run one's wait does not end while its transcription is held, even though a new run has
        // begun.
        EXPECT_FALSE(drained);

        engine->transcriptionGate.open();
        ASSERT_TRUE(eventually([&] { return drained; }));
        // Run one's utterances, each with its own audio, before its wait ends.
        QStringList expected{heard(a * 2048)};
        if (b > 0)
            expected << heard(b * 2048);
        EXPECT_EQ(segmentTexts(), expected);
        // The new run's fullText starts empty: run one's segments do not carry over, and C is not
        // committed yet.
        EXPECT_EQ(capture->fullText(), QString());

        at(6.5);
        ASSERT_TRUE(settled());
        expected << heard(c * 2048);
        EXPECT_EQ(segmentTexts(), expected);
        EXPECT_EQ(segments.last().timestamp, t0 + 3.75);
        // fullText holds only C, the new run's single segment.
        EXPECT_EQ(capture->fullText(), heard(c * 2048));
        capture->stop();
        ASSERT_TRUE(settled());
        time.advance(1);
    }
}

TEST_F(SpeechCaptureTest, PlaybackMuteFeedsBargeInWhileTheSilenceKeepsCounting)
{
    prepare();
    capture->setSilenceBeforePauseSeconds(3);
    ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
    at(0.5);
    buffer(0.1f, 8192);
    at(1.0);
    // Muted at 1.0 s, while the last voice was at 0.5 s.
    capture->setMutedForPlayback(true);
    const qsizetype buffered = capture->recognizer().buffer().count();
    QSignalSpy transcribing(capture.get(), &SpeechCapture::isTranscribingChanged);

    // Playback leaking into the microphone: nothing reaches the recognizer,
    // the open utterance is committed 1.5 s after its last voice.
    at(1.25);
    buffer(0.004f);
    EXPECT_EQ(capture->recognizer().buffer().count(), buffered);
    at(1.5);
    EXPECT_TRUE(transcribing.isEmpty());
    at(2.0);
    // 2.0 = 0.5 + 1.5: the commit still counts from the last voice, so neither muting nor the
    // leaked audio postponed it.
    EXPECT_FALSE(transcribing.isEmpty());
    ASSERT_TRUE(settled());
    EXPECT_EQ(segmentTexts(), QStringList{heard(8192)});

    // The pause flag rises during playback; muting did not restart the count.
    at(3.0);
    EXPECT_FALSE(capture->isPausedForSilence());
    at(3.5);
    // 3.5 = 0.5 + 3: the pause count also runs from the last voice at 0.5 s.
    EXPECT_TRUE(capture->isPausedForSilence());

    // The user talks over it: six net loud buffers trigger a barge-in, which
    // restarts the silence count.
    at(3.75);
    // The leaked 0.004 at 1.25 s seeded the detector's baseline. Each 0.06 buffer then counts as
    // loud, and the sixth triggers and sets the score back to 0.
    for (int i = 0; i < 6; ++i)
        buffer(0.06f);
    EXPECT_EQ(events.count(QStringLiteral("barge-in")), 1);
    EXPECT_EQ(capture->bargeIn().score, 0);
    // A barge-in is reported, but it opens no utterance while muted.
    EXPECT_FALSE(capture->isHearingSpeech());
    at(4.0);
    // The barge-in at 3.75 s restarted the count, so three seconds have not yet passed.
    EXPECT_FALSE(capture->isPausedForSilence());

    // Unmuting restarts the count again and resets the detector.
    at(5.0);
    capture->setMutedForPlayback(false);
    // A baseline of 0 means unmeasured: the next playback level will only seed it.
    EXPECT_EQ(capture->bargeIn().baseline, 0);
    at(7.5);
    EXPECT_FALSE(capture->isPausedForSilence());
    at(8.0);
    // 8.0 = 5.0 + 3: the count restarted at the unmute.
    EXPECT_TRUE(capture->isPausedForSilence());
    buffer(0.1f);
    // Unmuted voice opens an utterance and reaches the recognizer again.
    EXPECT_TRUE(capture->isHearingSpeech());
    EXPECT_GT(capture->recognizer().buffer().count(), 0);
}

TEST_F(SpeechCaptureTest, StartFailsWithoutAUsableInputAfterResettingTheRun)
{
    const struct {
        const char *name;
        AudioInput::Format format;
        std::optional<QString> startError;
        QString description;
        QString logLine;
    } cases[] = {
        {"no sample rate",
         {0, 1},
         std::nullopt,
         "No usable audio input device. Check your microphone in your system's sound settings.",
         "input format unusable: 0.000000 Hz, 1 ch"},
        {"no channels",
         {48000, 0},
         std::nullopt,
         "No usable audio input device. Check your microphone in your system's sound settings.",
         "input format unusable: 48000.000000 Hz, 0 ch"},
        {"the input refuses to start",
         {48000, 2},
         QStringLiteral("The audio input could not be opened."),
         "The audio input could not be opened.",
         "input format: 48000.000000 Hz, 2 ch"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        LogStore::instance().clear();
        input->format = row.format;
        // A set startError makes the fake input's start fail with that message, which start()
        // passes on as the error's description.
        input->startError = row.startError;
        const std::vector<float> leftover(4000, 0.1f);
        // Audio left over from before, which a failing start must still clear.
        capture->recognizer().buffer().append(leftover);

        const std::optional<CaptureError> error = capture->start(Endpointing::longPauseTolerant);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->description(), row.description);
        EXPECT_FALSE(capture->isCapturing());
        EXPECT_EQ(capture->recognizer().buffer().count(), 0);
        // The format line is logged in every row. For an unusable format it says so, and no start
        // is attempted.
        EXPECT_TRUE(captureLog().contains(row.logLine)) << captureLog().join('\n').toStdString();
    }
}

TEST_F(SpeechCaptureTest, PreparingTheModelPublishesItsStateAndReportsAFailure)
{
    engine->loadError = QStringLiteral("disk full");
    bool done = false;
    // Passes its arguments as parameters for the same coroutine-frame reason as in the
    // stop-and-start test.
    auto preparing = [](SpeechCapture *capture, bool *done) -> QCoro::Task<> {
        co_await capture->prepareModel();
        *done = true;
    }(capture.get(), &done);
    EXPECT_EQ(capture->modelState(), ModelState::preparing());
    // The retries wait 2, 4 and 6 s of virtual time.
    ASSERT_TRUE(eventually([&] {
        // Half-second virtual steps inside the poll let the retry waits elapse.
        time.advance(0.5);
        return done;
    }));
    EXPECT_EQ(capture->modelState(), ModelState::failed(QStringLiteral("disk full")));
    // The single error's wording includes the engine's load error.
    EXPECT_EQ(errors, QStringList{QStringLiteral("The speech model could not be loaded: disk full.")});

    // A failed model can be prepared again.
    engine->loadError.clear();
    QCoro::waitFor(capture->prepareModel());
    EXPECT_EQ(capture->modelState(), ModelState::ready());
    EXPECT_EQ(capture->modelProgress().fraction, 1);
    // The successful retry adds no error.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(SpeechCaptureTest, ReportsTheAudioFlowEveryTenTicks)
{
    // The report comes on the tenth tick after start, at 5.0 s. In the playback row the first
    // level seeds the detector's baseline at 0.1, which makes the barge-in floor 0.2.
    const struct {
        const char *name;
        bool muted;
        int buffers;
        QString line;
    } cases[] = {
        {"nothing delivered", false, 0, "no audio buffers in the last 5s — the input tap is not delivering"},
        {"listening", false, 3, "audio ok: 3 buffers, peak 0.1000, voiced=true"},
        {"playing back", true, 3, "playback: 3 buffers, peak 0.1000, baseline 0.1000, barge-in floor 0.2000"},
    };
    prepare();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        t0 = time.now();
        ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
        capture->setMutedForPlayback(row.muted);
        // Cleared after start and muting, so only this row's report lines remain.
        LogStore::instance().clear();
        at(4.5);
        for (int i = 0; i < row.buffers; ++i)
            buffer(0.1f);
        // Nothing is reported yet on the ninth tick at 4.5 s.
        EXPECT_TRUE(captureLog().filter(QStringLiteral("buffers")).isEmpty());
        at(5.0);
        EXPECT_EQ(captureLog().filter(QStringLiteral("buffers")), QStringList{row.line});
        capture->stop();
        ASSERT_TRUE(settled());
        time.advance(1);
    }
}

TEST_F(SpeechCaptureTest, AudioTheFullBufferLetsGoIsCountedInTheNextReport)
{
    // No model to take the audio: the buffer fills and then drops.
    engine->downloadGate.close();
    ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
    const qsizetype capacity = capture->recognizer().buffer().capacity();
    at(0.5);
    // One buffer 300 frames larger than the capacity overflows the buffer by exactly 300 samples.
    buffer(0.1f, capacity + 300);
    at(4.5);
    EXPECT_TRUE(captureLog().filter(QStringLiteral("dropped")).isEmpty());
    at(5.0);
    // The drop is reported with the 5.0 s report, not at the moment it happens.
    EXPECT_EQ(captureLog().filter(QStringLiteral("dropped")),
              QStringList{"the recognizer's buffer was full: 300 samples of the oldest audio dropped"});
    at(10.0);
    EXPECT_EQ(captureLog().filter(QStringLiteral("dropped")).size(), 1) << "each drop is told once";
}

// Wherever in the five-second report window the audio stops, the notice
// and the first reopening come within five seconds of the last buffer, and
// the reopening is repeated every five seconds while nothing comes.
TEST_F(SpeechCaptureTest, AStoppedInputIsToldWithinFiveSecondsOfItsLastAudio)
{
    prepare();
    // Audio ends early in, in the middle of, and just before the end of a five-second report
    // window.
    for (const double lastAudio : {1.5, 5.2, 9.9}) {
        SCOPED_TRACE(lastAudio);
        errors.clear();
        t0 = time.now();
        ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
        const int startsBefore = input->startCount();
        speak(0.5, lastAudio);
        // Just under four seconds after the last audio, nothing has been reported yet.
        at(lastAudio + 3.9);
        EXPECT_TRUE(errors.isEmpty());
        // From here the fake input refuses to start, so every reopening attempt fails.
        input->startError = QStringLiteral("Connection refused");
        at(lastAudio + 5.0);
        EXPECT_EQ(errors, QStringList{CaptureError::microphoneStopped().description()});
        EXPECT_EQ(input->startCount(), startsBefore + 1);
        at(lastAudio + 10.0);
        // Reopening is tried again five seconds later, with no second error.
        EXPECT_EQ(input->startCount(), startsBefore + 2);
        EXPECT_EQ(errors.size(), 1);
        input->startError.reset();
        capture->stop();
        ASSERT_TRUE(settled());
        time.advance(1);
    }
}

TEST_F(SpeechCaptureTest, AnInputThatGoesQuietIsReportedOnceAndReopenedUntilAudioFlowsAgain)
{
    prepare();
    ASSERT_EQ(capture->start(Endpointing::longPauseTolerant), std::nullopt);
    const int before = speak(0.5, 1.5);
    at(4.5);
    ASSERT_TRUE(settled());
    at(5.0);
    EXPECT_TRUE(errors.isEmpty()) << "audio flowed in the first five seconds";
    EXPECT_EQ(input->startCount(), 1);

    input->startError = QStringLiteral("Connection refused"); // the audio server is away
    at(10.0);
    EXPECT_EQ(errors, QStringList{CaptureError::microphoneStopped().description()});
    // The window from 5.0 to 10.0 s had no audio, so there is one error and one reopening.
    EXPECT_EQ(input->startCount(), 2);
    at(15.0);
    EXPECT_EQ(errors.size(), 1) << "said once, not every five seconds";
    EXPECT_EQ(input->startCount(), 3);

    input->startError.reset(); // it is back
    at(20.0);
    // The fourth start succeeds, and the input runs again.
    EXPECT_EQ(input->startCount(), 4);
    EXPECT_TRUE(input->isRunning());
    const int after = speak(20.0, 21.0);
    at(23.0);
    ASSERT_TRUE(settled());
    // Utterances from before and after the outage are both transcribed, in order.
    EXPECT_EQ(segmentTexts(), QStringList({heard(before * 2048), heard(after * 2048)}));
    at(25.0);
    EXPECT_EQ(input->startCount(), 4) << "a flowing input is left alone";
    EXPECT_EQ(errors.size(), 1);
    capture->stop();
}

namespace {

// Timers that fire only when the test says so, on a clock the test sets:
// a tick that fires long after it was due stands for a blocked main thread.
class HandScheduler final : public Scheduler {
public:
    Instant now() const override { return current; }
    // The delay is ignored: an action runs only when fire() is called, at whatever time `current`
    // holds.
    TimerId callAfter(double, QObject *, std::function<void()> action) override
    {
        // Ids start at 1 and are never reused, so cancel() cannot remove a later timer.
        pending[++lastId] = std::move(action);
        return lastId;
    }
    void cancel(TimerId timer) override { pending.erase(timer); }

    // Fires what is scheduled now, then runs the ticks they queued.
    void fire()
    {
        // The pending map is swapped out before running, so actions that schedule again land in a
        // fresh map for the next fire().
        for (auto &[id, action] : std::exchange(pending, {}))
            action();
        // Runs the work that the fired timers posted to the event loop.
        QCoreApplication::processEvents();
    }

    Instant current = Instant::fromSeconds(1'800'000'000);
    std::map<TimerId, std::function<void()>> pending;
    TimerId lastId = 0;
};

} // namespace

TEST(SpeechCaptureTicks, ATickMoreThanThreeQuartersOfASecondLateIsLogged)
{
    HandScheduler hand;
    QTemporaryDir models;
    // The recognizer and the capture both run on the hand scheduler, so nothing fires until fire()
    // is called.
    SpeechCapture capture(
        std::make_unique<SpeechRecognizer>(std::make_shared<SpeechCaptureTestEngine>(), hand, models.path()),
        std::make_unique<FakeAudioInput>(), hand);
    ASSERT_EQ(capture.start(Endpointing::longPauseTolerant), std::nullopt);
    LogStore::instance().clear();

    // Lateness is the time since the last tick minus the 0.5 s interval. 1.25 gives exactly 0.75
    // s, which is not logged; 2.0 gives 1.5 s, which is.
    const struct {
        double sinceLastTick;
        QStringList lines;
    } ticks[] = {
        {0.5, {}},
        {1.25, {}}, // exactly 0.75 s late
        {2.0, {QStringLiteral("tick 1.5s late — the main actor was blocked")}},
        {0.5, {}},
    };
    for (const auto &tick : ticks) {
        SCOPED_TRACE(tick.sinceLastTick);
        LogStore::instance().clear();
        hand.current = hand.current + tick.sinceLastTick;
        // Exactly one tick timer is pending before each fire.
        ASSERT_EQ(hand.pending.size(), 1u);
        hand.fire();
        EXPECT_EQ(captureLog().filter(QStringLiteral("late")), tick.lines);
    }
    capture.stop();
}
