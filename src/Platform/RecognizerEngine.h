#pragma once

#include "Platform/EngineDownloadProgress.h"
#include "Platform/MeteredFiles.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// A loaded speech recognizer.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    // Turns 16 kHz mono samples into texts in the order of the audio. Called
    // off the main thread, one call at a time. Throws EngineError.
    virtual QStringList transcribe(const std::vector<float> &samples) = 0;
};

// The on-device speech recognition engine: makes a model variant available
// in the models folder and loads it. Both calls block and run off the main
// thread; both throw EngineError.
class RecognizerEngine {
public:
    using ProgressHandler = std::function<void(const EngineDownloadProgress &)>;

    virtual ~RecognizerEngine() = default;

    // The variant used when none is named.
    virtual QString defaultVariant() const = 0;
    // Name and size shown wherever the user reads about the speech model.
    virtual QString displayName() const = 0;
    virtual qint64 modelSizeBytes() const = 0;
    // Whether the engine makes up words for silence, so that the silence
    // around an utterance's speech is better cut before it hears it.
    virtual bool inventsTextInSilence() const { return false; }

    // Makes `variant` available below `downloadBase` and returns its folder.
    // `progress` is called on the calling thread.
    virtual QString download(const QString &variant, const QString &downloadBase, const ProgressHandler &progress) = 0;
    // What download() writes of `variant` below `downloadBase`, and of no
    // other model, whether it exists yet or not.
    virtual QList<MeteredFiles> meteredFiles(const QString &variant, const QString &downloadBase) const
    {
        Q_UNUSED(variant);
        return {{downloadBase, {}}};
    }
    // Loads and prewarms the model in `modelFolder`.
    virtual std::shared_ptr<Recognizer> load(const QString &variant, const QString &modelFolder) = 0;
};
