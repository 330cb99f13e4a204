#include "Speech/FallbackSynthesisEngine.h"

#include "Core/Log.h"
#include "ModelPreparation/ModelDownloadProgress.h"
#include "Platform/EngineError.h"

#include <QMutexLocker>

FallbackSynthesisEngine::FallbackSynthesisEngine(std::shared_ptr<SynthesisEngine> preferred,
                                                 std::shared_ptr<SynthesisEngine> standIn)
    : m_preferred(std::move(preferred))
    , m_standIn(std::move(standIn))
{
}

bool FallbackSynthesisEngine::fellBack() const
{
    QMutexLocker locker(&m_lock);
    return m_fellBack;
}

const SynthesisEngine &FallbackSynthesisEngine::current() const
{
    return fellBack() ? *m_standIn : *m_preferred;
}

QString FallbackSynthesisEngine::displayName() const
{
    return current().displayName();
}

qint64 FallbackSynthesisEngine::modelSizeBytes() const
{
    return current().modelSizeBytes();
}

void FallbackSynthesisEngine::fallBack(const char *step, const QString &why)
{
    qCWarning(lcSynthesizer, "%s could not %s (%s); reading with %s", qUtf8Printable(m_preferred->displayName()), step,
              qUtf8Printable(why), qUtf8Printable(m_standIn->displayName()));
    QMutexLocker locker(&m_lock);
    m_fellBack = true;
}

QString FallbackSynthesisEngine::download(const QString &downloadBase, const ProgressHandler &progress)
{
    {
        QMutexLocker locker(&m_lock);
        m_downloadBase = downloadBase;
    }
    if (!fellBack()) {
        try {
            return m_preferred->download(downloadBase, progress);
        } catch (const EngineError &error) {
            // The preparation's own retries run first.
            int failed = 0;
            {
                QMutexLocker locker(&m_lock);
                failed = ++m_failedDownloads;
            }
            if (!error.isPermanent() && failed < ModelDownloadProgress::attempts)
                throw;
            fallBack("download its model", error.description());
        }
    }
    return m_standIn->download(downloadBase, progress);
}

std::shared_ptr<Synthesizer> FallbackSynthesisEngine::load(const QString &modelFolder)
{
    if (fellBack())
        return m_standIn->load(modelFolder);
    try {
        return m_preferred->load(modelFolder);
    } catch (const EngineError &error) {
        fallBack("load its model", error.description());
    }
    QString base;
    {
        QMutexLocker locker(&m_lock);
        base = m_downloadBase;
    }
    // The stand-in's data is local: its copy needs no progress shown.
    return m_standIn->load(m_standIn->download(base, [](const EngineDownloadProgress &) {}));
}
