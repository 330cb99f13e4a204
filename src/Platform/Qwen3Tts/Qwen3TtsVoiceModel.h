#pragma once

#include "Platform/Qwen3Tts/GgufTensorRows.h"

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
class Qwen3TtsVoiceModel {
public:
    // libmtmd decodes codes to audio in windows of this many frames (the
    // decoder's sliding window); a shorter window is right only at the end.
    static constexpr int framesPerWindow = 72;
    static constexpr double framesPerSecond = 12.5;

    using AudioHandler = std::function<void(std::vector<float> samples)>;

    // Throws EngineError when either file does not load or is not such a pair.
    Qwen3TtsVoiceModel(const QString &talkerFile, const QString &projectorFile, int threads);
    ~Qwen3TtsVoiceModel();
    Qwen3TtsVoiceModel(const Qwen3TtsVoiceModel &) = delete;
    Qwen3TtsVoiceModel &operator=(const Qwen3TtsVoiceModel &) = delete;

    int sampleRate() const { return m_sampleRate; }
    // The model's built-in speakers, as its vocabulary names them ("serena").
    QStringList speakers() const;

    // Reads `text` as English with `speaker`, sentence by sentence; hands
    // each decoded window of audio to `audio` as soon as it is decoded.
    // Returns early once `stop` is raised (checked between frames). A
    // reading waits for the one before it to return. Throws EngineError.
    void read(const QString &text, const QString &speaker, const std::atomic<bool> &stop, const AudioHandler &audio);

    // The most frames one sentence of `characters` may take: room for slow
    // speech; a model that never ends its speech is cut off there.
    static int frameLimitFor(qsizetype characters);

private:
    void readSentence(const QString &sentence, int speakerToken, const std::atomic<bool> &stop,
                      const AudioHandler &audio);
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
    QMutex m_lock; // one reading at a time
    // The stop of the reading in progress, which also cuts a talker step short.
    std::atomic<const std::atomic<bool> *> m_stop = nullptr;
};
