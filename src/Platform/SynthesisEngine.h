#pragma once

#include "Platform/EngineDownloadProgress.h"
#include "Platform/MeteredFiles.h"
#include "Platform/SpeechPace.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A loaded speech synthesizer. Main thread.
class Synthesizer {
public:
    virtual ~Synthesizer() = default;

    // Reads `text` (plain text) with `voiceIdentifier` and plays it; ends when
    // playback has ended or was stopped. Throws EngineError, also for a voice
    // it does not have.
    virtual QCoro::Task<> speak(QString text, QString voiceIdentifier) = 0;
    // Stops the reading in progress at once, whether it is still being
    // generated or already playing; returns without waiting.
    virtual void stopPlayback() = 0;

    // A synthesizer that reads the parts of a text this one cannot.
    virtual void setStandIn(std::shared_ptr<Synthesizer> standIn) { (void)standIn; }
    // True while a stopped reading still computes: a new one would wait for it.
    virtual bool isFinishingAStoppedReading() const { return false; }
    // How fast its last reading was computed, once one was.
    virtual std::optional<SpeechPace> pace() const { return std::nullopt; }
};

// The on-device speech synthesis engine: makes its voice data available in
// the models folder and loads it. Both calls block and run off the main
// thread; both throw EngineError.
class SynthesisEngine {
public:
    using ProgressHandler = std::function<void(const EngineDownloadProgress &)>;

    virtual ~SynthesisEngine() = default;

    // Name and size shown wherever the user reads about the voice model.
    virtual QString displayName() const = 0;
    virtual qint64 modelSizeBytes() const = 0;

    // Makes the voice data available below `downloadBase`; returns its folder.
    virtual QString download(const QString &downloadBase, const ProgressHandler &progress) = 0;
    // What download() writes of the voice data below `downloadBase`, and of
    // no other model, whether it exists yet or not.
    virtual QList<MeteredFiles> meteredFiles(const QString &downloadBase) const { return {{downloadBase, {}}}; }
    // The synthesizer is used on the main thread once loaded.
    virtual std::shared_ptr<Synthesizer> load(const QString &modelFolder) = 0;
    // A synthesizer that reads while this engine's model is not ready (being
    // downloaded, checked or loaded, or failed), once download() has made
    // one ready; none by default. Any thread; does not block.
    virtual std::shared_ptr<Synthesizer> standIn() const { return nullptr; }
};
