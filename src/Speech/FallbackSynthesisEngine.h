#pragma once

#include "Platform/SynthesisEngine.h"

#include <QMutex>

#include <memory>

// A synthesis engine with a stand-in whose data needs no download: the
// stand-in is made ready first and reads while the preferred engine's model
// is downloaded, checked and loaded; once that download has failed as often
// as a model is tried (or for good), or the model does not load, the
// stand-in reads instead of it.
class FallbackSynthesisEngine final : public SynthesisEngine {
public:
    FallbackSynthesisEngine(std::shared_ptr<SynthesisEngine> preferred, std::shared_ptr<SynthesisEngine> standIn);

    // The engine that reads once prepared.
    QString displayName() const override;
    qint64 modelSizeBytes() const override;

    QString download(const QString &downloadBase, const ProgressHandler &progress) override;
    QList<MeteredFiles> meteredFiles(const QString &downloadBase) const override;
    std::shared_ptr<Synthesizer> load(const QString &modelFolder) override;
    std::shared_ptr<Synthesizer> standIn() const override;

    bool fellBack() const;

private:
    const SynthesisEngine &current() const;
    void fallBack(const char *step, const QString &why);
    // The stand-in's synthesizer, loaded once. Blocks; throws EngineError.
    std::shared_ptr<Synthesizer> loadStandIn(const QString &downloadBase);

    const std::shared_ptr<SynthesisEngine> m_preferred;
    const std::shared_ptr<SynthesisEngine> m_standIn;
    mutable QMutex m_lock;
    bool m_fellBack = false;
    int m_failedDownloads = 0;
    QString m_downloadBase;
    std::shared_ptr<Synthesizer> m_standInSynthesizer;
    // Held while the stand-in loads, so that it loads once.
    QMutex m_standInLoading;
};
