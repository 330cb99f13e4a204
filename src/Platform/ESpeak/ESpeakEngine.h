#pragma once

#include "Platform/AudioOutput.h"
#include "Platform/ModelInstaller.h"
#include "Platform/SynthesisEngine.h"

// Synthesis with eSpeak NG. "Downloading" copies the voice data that the
// espeak-ng-data package installs into the models folder, so every model is
// loaded from one place.
class ESpeakEngine final : public SynthesisEngine {
public:
    static QString systemDataFolder();

    // `output` (made on the main thread) plays what the synthesizer generates.
    explicit ESpeakEngine(std::shared_ptr<AudioOutput> output, QString dataFolder = systemDataFolder());

    QString displayName() const override { return QStringLiteral("eSpeak NG"); }
    qint64 modelSizeBytes() const override { return m_installer.sourceSize(); }

    QString download(const QString &downloadBase, const ProgressHandler &progress) override;
    QList<MeteredFiles> meteredFiles(const QString &downloadBase) const override;
    std::shared_ptr<Synthesizer> load(const QString &modelFolder) override;

private:
    std::shared_ptr<AudioOutput> m_output;
    ModelInstaller m_installer;
};
