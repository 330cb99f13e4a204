#pragma once

#include "Platform/AudioOutput.h"
#include "Platform/ModelHubClient.h"
#include "Platform/SynthesisEngine.h"

#include <atomic>
#include <memory>

// Synthesis with Qwen3-TTS. The model is a pair of GGUF files from one
// model-hub repository (the talker and its audio projector), downloaded
// into the models folder and checked against the size and SHA-256 the hub
// lists before download and again before every load.
class Qwen3TtsEngine final : public SynthesisEngine {
public:
    struct Model {
        QString endpoint; // the hub; the hub client's environment variable overrides it
        QString repository; // "owner/name"
        QString revision;
        QString talkerFile;
        QString projectorFile;
        QString displayName;
        qint64 approximateBytes = 0; // shown until the hub has listed the files

        // Qwen3-TTS-12Hz-0.6B-CustomVoice, the variant with the nine
        // built-in speakers of the voice catalogue.
        static Model customVoice06B();
    };

    // `threads` caps the threads of one reading (0: up to four of the
    // engines' shared pool, which PONDERLY_ENGINE_THREADS may make smaller).
    Qwen3TtsEngine(Model model, ModelHubClient::Factory hub, std::shared_ptr<AudioOutput> output, int threads = 0);
    // The threads a reading runs on for a cap of `requested` (0: none given).
    static int readingThreads(int requested);

    QString displayName() const override { return m_model.displayName; }
    qint64 modelSizeBytes() const override;

    QString download(const QString &downloadBase, const ProgressHandler &progress) override;
    QList<MeteredFiles> meteredFiles(const QString &downloadBase) const override;
    std::shared_ptr<Synthesizer> load(const QString &modelFolder) override;

private:
    const Model m_model;
    const ModelHubClient::Factory m_hub;
    const std::shared_ptr<AudioOutput> m_output;
    const int m_threads;
    std::atomic<qint64> m_listedBytes = 0;
};
