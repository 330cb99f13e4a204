#pragma once

#include "Platform/EngineThreads.h"
#include "Platform/Qwen3Tts/GgufTensorRows.h"
#include "Platform/Qwen3Tts/SpeechGeneration.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <vector>

struct llama_context;
struct llama_model;
struct llama_vocab;
struct mtmd_context;

// A loaded Qwen3-TTS model pair: the talker (a llama.cpp language model
// whose vocabulary holds the codec's and the speakers' tokens) and its
// audio-generation projector (libmtmd: the code predictor and the codec's
// decoder). Reads one text at a time; any thread.
class Qwen3TtsVoiceModel final : public SpeechGeneration {
public:
    // libmtmd decodes codes to audio in windows of this many frames (the
    // decoder's sliding window); a shorter window is right only at the end.
    static constexpr int framesPerWindow = 72;
    static constexpr double framesPerSecond = 12.5;

    // The longest part read in one go: a longer sentence is cut at a comma
    // or between words, so that its prompt and speech fit the context.
    static constexpr qsizetype longestPart = 240;
    static constexpr int defaultContextRows = 2048;

    // Throws EngineError when either file does not load or is not such a pair.
    // A reading leases up to `threads` threads of `pool` (the audio
    // projector's steps run on `threads`, which libmtmd fixes at load).
    // `contextRows` holds a part's prompt and speech.
    Qwen3TtsVoiceModel(const QString &talkerFile, const QString &projectorFile, int threads,
                       EngineThreads &pool = EngineThreads::shared(), int contextRows = defaultContextRows);
    ~Qwen3TtsVoiceModel() override;
    Qwen3TtsVoiceModel(const Qwen3TtsVoiceModel &) = delete;
    Qwen3TtsVoiceModel &operator=(const Qwen3TtsVoiceModel &) = delete;

    int sampleRate() const override { return m_sampleRate; }
    // The model's built-in speakers, as its vocabulary names them ("serena").
    QStringList speakers() const override;

    // Reads `text` as English with `speaker`, part by part (partsOf); hands
    // each decoded window of audio on as soon as it is decoded. A part too
    // long for the context is halved between words; one the model fails on
    // is handed on as unreadable and the reading goes on. Returns early
    // once `stop` is raised (checked between frames). A reading waits for
    // the one before it to return. Throws EngineError for an unknown speaker.
    void read(const QString &text, const QString &speaker, const std::atomic<bool> &stop,
              const Listener &listener) override;
    // The threads the last talker step ran on (0 before any).
    int lastThreads() const { return m_lastThreads; }

    // The text's sentences, each longer than `longest` characters cut at
    // its last comma that leaves a part of at most `longest`, else between
    // words, else anywhere.
    static QStringList partsOf(const QString &text, qsizetype longest = longestPart);
    // The most frames one sentence of `characters` may take: room for slow
    // speech; a model that never ends its speech is cut off there.
    static int frameLimitFor(qsizetype characters);

private:
    // False, having read nothing, when the part is too long for the context.
    bool readSentence(const QString &sentence, int speakerToken, const std::atomic<bool> &stop,
                      const Listener &listener);
    std::vector<float> row(int token);
    std::vector<float> sumOfRows(int first, int second);
    void decode(const std::vector<float> &rows, int count, int firstPosition);
    int sampleCode();
    int tokenNamed(const char *text) const;

    llama_model *m_model = nullptr;
    llama_context *m_context = nullptr;
    mtmd_context *m_projector = nullptr;
    const llama_vocab *m_vocab = nullptr;
    GgufTensorRows m_embeddings;
    int m_embeddingLength = 0;
    int m_positionsPerRow = 1;
    int m_batchSize = 0;
    int m_contextLength = 0;
    int m_sampleRate = 0;
    std::map<QString, int> m_speakers; // name -> its token
    std::vector<int> m_samplable; // the codec's codes and its end of speech
    std::map<std::string, int> m_tokens;
    std::mt19937 m_random;
    const int m_threads;
    EngineThreads &m_pool;
    EngineThreads::Lease *m_lease = nullptr; // the reading's, while it runs
    std::atomic<int> m_lastThreads = 0;
    QMutex m_lock; // one reading at a time
    // The stop of the reading in progress, which also cuts a talker step short.
    std::atomic<const std::atomic<bool> *> m_stop = nullptr;
};
