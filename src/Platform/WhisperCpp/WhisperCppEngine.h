#pragma once

#include "Platform/ModelHubClient.h"
#include "Platform/RecognizerEngine.h"

#include <atomic>
#include <memory>

// Recognition with whisper.cpp. The model is one ggml file from a model-hub
// repository, downloaded into the models folder and checked against the
// size and SHA-256 the hub lists, before download and again before every
// load.
class WhisperCppEngine final : public RecognizerEngine {
public:
    // Where the model comes from and what the user reads about it.
    struct Model {
        QString endpoint; // the hub; the hub client's environment variable overrides it
        QString repository; // "owner/name"
        QString revision;
        QString file;
        QString displayName;
        qint64 approximateBytes = 0; // shown until the hub has listed the file

        // Whisper large-v3-turbo, q5_0: the more accurate, and on four
        // cores it takes under a quarter of an utterance's length.
        static Model largeV3Turbo();
        // Whisper small.en, q5_1: a third the size and about three times
        // as fast, less accurate.
        static Model smallEnglish();
    };
    using HubFactory = ModelHubClient::Factory;

    // `hub` makes the client the model is downloaded with; `threads` caps
    // the threads of one transcription (0: the physical cores).
    WhisperCppEngine(Model model, HubFactory hub, int threads = 0);

    QString defaultVariant() const override { return m_model.file; }
    QString displayName() const override { return m_model.displayName; }
    // The size the hub listed, once its listing was read, else the
    // configured estimate.
    qint64 modelSizeBytes() const override;
    bool inventsTextInSilence() const override { return true; }

    QString download(const QString &variant, const QString &downloadBase, const ProgressHandler &progress) override;
    QList<MeteredFiles> meteredFiles(const QString &variant, const QString &downloadBase) const override;
    std::shared_ptr<Recognizer> load(const QString &variant, const QString &modelFolder) override;

private:
    void checkVariant(const QString &name) const;

    const Model m_model;
    const HubFactory m_hub;
    const int m_threads;
    std::atomic<qint64> m_listedBytes = 0;
};
