#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Writes speech models in the legacy ggml layout that whisper.cpp loads:
// magic, hyper-parameters, mel filters, vocabulary, then every tensor of the
// encoder and decoder. Tests use tiny models with hand-set weights whose
// greedy decoding is known; benchmarks use random weights of real shapes
// (the weights do not change the cost of a transcription).
class WhisperModelWriter {
public:
    struct Shape {
        int32_t vocabulary = 51864; // English-only vocabularies have 51864 tokens
        int32_t audioContext = 1500;
        int32_t audioState = 64;
        int32_t audioHeads = 1;
        int32_t audioLayers = 1;
        int32_t textContext = 448;
        int32_t textState = 64;
        int32_t textHeads = 1;
        int32_t textLayers = 1;
        int32_t mels = 80;
        int32_t fileType = 1; // ggml_ftype: 1 = f16, 8 = q5_0, 9 = q5_1

        // The smallest model whisper.cpp runs like a real one.
        static Shape tiny() { return {}; }
        // As tiny, laid out as large-v3-turbo is: a multilingual vocabulary
        // of 100 languages, 128 mel bands, four decoder layers.
        static Shape tinyMultilingual();
        // Both tiny layouts, named for a test's trace.
        static const std::vector<std::pair<const char *, Shape>> &tinyLayouts();
        // Whisper small.en, quantized to q5_1.
        static Shape smallEnglishQ5_1();
        // Whisper large-v3-turbo, quantized to q5_0.
        static Shape largeV3TurboQ5_0();
    };

    // What a model with hand-set weights does on any audio.
    enum class Weights {
        // Greedy decoding says the one word "hello", then ends.
        SaysHello,
        // Says "hello" again and again: a repetition loop.
        RepeatsHello,
        // The no-speech token is all but certain and no word stands out.
        HearsNoSpeech,
        // Random weights of the shape: for timing only.
        Random,
    };

    // The text the SaysHello model transcribes.
    static constexpr char word[] = "hello";

    // Writes the model to `path`; false with `error` set when the file could
    // not be written.
    static bool write(const QString &path, const Shape &shape, Weights weights, QString *error = nullptr);
};
