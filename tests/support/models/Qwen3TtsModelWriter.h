#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Writes a random-weight Qwen3-TTS model pair as llama.cpp's converter lays
// it out: the talker (architecture qwen3tts, the text vocabulary followed by
// the codec's 3072 rows, the speakers among them as "<|spk_name|>") and its
// audio-generation projector (code predictor and codec decoder). The codec
// decoder's transformer has the real model's fixed shape; its convolutions
// and the talker are as small as the shape says.
class Qwen3TtsModelWriter {
public:
    struct Shape {
        int talkerLayers = 2;
        int embedding = 64; // the talker's and the code predictor's
        int feedForward = 128;
        int heads = 4;
        int kvHeads = 2;
        int headSize = 16;
        int predictorLayers = 1;
        int acousticCodes = 64; // entries of each of the 15 acoustic codebooks
        int codebookDimension = 16; // of the codec decoder's codebooks
        int decoderChannels = 32; // of the codec decoder's upsampling
        int vocoderChannels = 32; // of its last convolutions, halved per stage
        bool quantized = false; // Q8_0 for the matrices, else F16 and F32
        int vocabulary = 600; // the first tokens of the vocabulary file
        // A crafted projector: the decoder's first convolution does not fit
        // its codebooks' output, which ggml asserts on and ends the process.
        bool mismatchedDecoder = false;
    };
    static Shape tiny() { return {}; }
    // The shapes of Qwen3-TTS-12Hz-0.6B-CustomVoice.
    static Shape customVoice06B();

    // The catalogue's nine speakers, as the model's vocabulary names them.
    static QStringList speakers();

    // Throws std::runtime_error when the vocabulary cannot be read or a file
    // cannot be written.
    static void write(const QString &vocabularyFile, const QString &talkerTarget, const QString &projectorTarget,
                      const Shape &shape, uint32_t seed);
};
