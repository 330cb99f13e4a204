#pragma once

#include "Platform/SynthesisEngine.h"

#include <QMutex>

#include <memory>

// A synthesis engine with a stand-in: the preferred engine's model is
// prepared and loaded; once its download has failed as often as a model is
// tried (or for good), or its model does not load, the stand-in, whose data
// needs no download, reads instead.
class FallbackSynthesisEngine final : public SynthesisEngine {
public:
    FallbackSynthesisEngine(std::shared_ptr<SynthesisEngine> preferred, std::shared_ptr<SynthesisEngine> standIn);

    // The engine that reads now, or will once prepared.
    QString displayName() const override;
    qint64 modelSizeBytes() const override;

    QString download(const QString &downloadBase, const ProgressHandler &progress) override;
    std::shared_ptr<Synthesizer> load(const QString &modelFolder) override;

    bool fellBack() const;

private:
    const SynthesisEngine &current() const;
    void fallBack(const char *step, const QString &why);

    const std::shared_ptr<SynthesisEngine> m_preferred;
    const std::shared_ptr<SynthesisEngine> m_standIn;
    mutable QMutex m_lock;
    bool m_fellBack = false;
    int m_failedDownloads = 0;
    QString m_downloadBase;
};
