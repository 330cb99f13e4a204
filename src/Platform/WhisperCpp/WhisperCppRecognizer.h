#pragma once

#include "Platform/RecognizerEngine.h"

#include <QMutex>

#include <atomic>

class EngineThreads;
struct whisper_context;

// One whisper.cpp context over a model file, English-only or multilingual:
// greedy decoding, English, no timestamps, the encoder's window fitted to
// each utterance. The context is
// not reentrant, so calls are serialized.
class WhisperCppRecognizer final : public Recognizer {
public:
    // Loads and prewarms the model. The file must have passed its size and
    // checksum check: whisper.cpp does not survive every damaged file.
    // Throws EngineError.
    // `threads` caps the compute threads of one transcription (0: as many
    // as there are physical cores); the shared budget may grant fewer.
    // `tokensPerSecond` bounds the tokens decoded per second of audio.
    explicit WhisperCppRecognizer(const QString &modelPath, int threads = 0,
                                  double tokensPerSecond = defaultTokensPerSecond);
    ~WhisperCppRecognizer() override;

    QStringList transcribe(const std::vector<float> &samples) override;

    // The engine threads it runs on: the process's shared ones unless set.
    void setEngineThreads(EngineThreads &threads) { m_pool = &threads; }
    // The threads the latest transcription ran on.
    int lastThreads() const { return m_lastThreads; }

    // Fast speech runs at about six tokens a second; beyond the bound below
    // the decoder is caught in one of Whisper's repetition loops, which would
    // otherwise run to 224 tokens.
    static constexpr double defaultTokensPerSecond = 8;
    static int tokenLimitFor(size_t sampleCount, double tokensPerSecond);

    // The encoder positions that hold `sampleCount` samples at 16 kHz, with a
    // little headroom, never more than the model's full window.
    static int audioContextFor(size_t sampleCount, int fullContext);

private:
    bool isNoSpeech(int segment, int threads);

    QMutex m_mutex;
    whisper_context *m_context = nullptr;
    const int m_threads;
    const double m_tokensPerSecond;
    EngineThreads *m_pool;
    std::atomic_int m_lastThreads{0};
};
