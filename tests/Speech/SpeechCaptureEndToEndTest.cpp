// The real capture end to end: recordings spoken into the test audio
// server's pipe source, heard through QAudioSource, endpointed in real time
// and transcribed by PocketSphinx.

#include "Speech/SpeechCapture.h"

#include "Core/Clock.h"
#include "ModelPreparation/ModelsFolder.h"
#include "Models/TranscriptSegment.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Platform/QtAudio/QtAudioInput.h"
#include "support/TestAudioPipe.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <iostream>
#include <thread>

namespace {

// Where the voice of a recording begins and ends, in samples: the first
// and last 2048-sample block above the capture's voice threshold.
std::pair<qsizetype, qsizetype> voicedSpan(const QList<qint16> &samples)
{
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype at = 0; at + 2048 <= samples.size(); at += 2048) {
        double sum = 0;
        for (qsizetype i = at; i < at + 2048; ++i)
            sum += std::pow(samples[i] / 32768.0, 2);
        if (std::sqrt(sum / 2048) > SpeechCapture::voiceThreshold) {
            if (first < 0)
                first = at;
            last = at + 2048;
        }
    }
    return {first, last};
}

struct Recording {
    QString file;
    QString text;
    Instant voiceBegan;
    Instant voiceEnded;
};

} // namespace

TEST(SpeechCaptureEndToEnd, RecordingsSpokenIntoTheMicrophoneBecomeSegmentsInOrder)
{
    if (!TestAudioPipe::isAvailable())
        GTEST_SKIP() << "no PulseAudio pipe source (run under scripts/with-test-services)";
    std::unique_ptr<TestAudioPipe> pipe = TestAudioPipe::open();
    ASSERT_TRUE(pipe) << "the test audio pipe could not be opened";

    QList<Recording> recordings{
        {QStringLiteral("goforward.raw"), QStringLiteral("go forward ten meters"), {}, {}},
        {QStringLiteral("something.raw"), QStringLiteral("go somewhere and do something"), {}, {}},
        // Digits the engine's general model does not get right; any text will do.
        {QStringLiteral("numbers.raw"), QString(), {}, {}},
    };

    // No Whisper weights can be downloaded here: real recordings are heard by
    // the engine that needs no download.
    SpeechCapture capture(std::make_unique<SpeechRecognizer>(std::make_shared<PocketSphinxEngine>(),
                                                             Scheduler::system(), ModelsFolder::path()),
                          std::make_unique<QtAudioInput>(), Scheduler::system());
    QCoro::waitFor(capture.prepareModel());
    ASSERT_EQ(capture.modelState(), ModelState::ready());

    QList<TranscriptSegment> segments;
    QList<Instant> deliveredAt;
    capture.onSegment = [&](const TranscriptSegment &segment) {
        segments << segment;
        deliveredAt << Clock::system().now();
    };
    ASSERT_EQ(capture.start(Endpointing::longPauseTolerant), std::nullopt);

    // Speaks at the pace of a microphone: 1 s of silence, then each
    // recording followed by 2.5 s of silence, in 2048-sample blocks.
    std::thread speaker([&] {
        QList<qint16> stream(TestAudioPipe::sampleRate, 0);
        QList<std::pair<qsizetype, qsizetype>> spans;
        for (const Recording &recording : recordings) {
            const QList<qint16> samples = TestAudioPipe::recording(recording.file);
            const auto [first, last] = voicedSpan(samples);
            spans << std::pair(stream.size() + first, stream.size() + last);
            stream << samples << QList<qint16>(TestAudioPipe::sampleRate * 5 / 2, 0);
        }
        const auto began = std::chrono::steady_clock::now();
        const Instant beganAt = Clock::system().now();
        for (qsizetype at = 0; at < stream.size(); at += 2048) {
            std::this_thread::sleep_until(began
                                          + std::chrono::microseconds(at * 1'000'000 / TestAudioPipe::sampleRate));
            if (!pipe->write(stream.mid(at, 2048)))
                return;
        }
        for (qsizetype i = 0; i < recordings.size(); ++i) {
            recordings[i].voiceBegan = beganAt + double(spans[i].first) / TestAudioPipe::sampleRate;
            recordings[i].voiceEnded = beganAt + double(spans[i].second) / TestAudioPipe::sampleRate;
        }
    });

    const bool heardAll = QTest::qWaitFor([&] { return segments.size() >= recordings.size(); }, 60000);
    speaker.join();
    capture.stop();
    QCoro::waitFor(capture.waitForPendingTranscriptions());

    QStringList texts;
    for (const auto &segment : segments)
        texts << segment.text;
    std::cout << "segments: " << texts.join(QStringLiteral(" | ")).toStdString() << std::endl;
    EXPECT_TRUE(heardAll);
    ASSERT_EQ(segments.size(), recordings.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(recordings[i].file.toStdString());
        if (recordings[i].text.isEmpty())
            EXPECT_FALSE(segments[i].text.isEmpty());
        else
            EXPECT_EQ(segments[i].text, recordings[i].text);
        // An utterance begins when its first voiced buffer is heard.
        EXPECT_GE(segments[i].timestamp, recordings[i].voiceBegan - 0.2);
        EXPECT_LE(segments[i].timestamp, recordings[i].voiceBegan + 1.0);
        std::cout << recordings[i].file.toStdString() << ": segment " << (deliveredAt[i] - recordings[i].voiceEnded)
                  << " s after the end of speech, begins " << (segments[i].timestamp - recordings[i].voiceBegan)
                  << " s after the voice" << std::endl;
    }
}
