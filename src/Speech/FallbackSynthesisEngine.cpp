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
    // The flag is read under the lock on each call, so two calls can name different engines once a
    // fallback has happened.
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
    // The warning is logged before the lock is taken, and nothing here ever sets the flag back to
    // false.
    qCWarning(lcSynthesizer, "%s could not %s (%s); reading with %s", qUtf8Printable(m_preferred->displayName()), step,
              qUtf8Printable(why), qUtf8Printable(m_standIn->displayName()));
    QMutexLocker locker(&m_lock);
    m_fellBack = true;
}

QList<MeteredFiles> FallbackSynthesisEngine::meteredFiles(const QString &downloadBase) const
{
    return current().meteredFiles(downloadBase);
}

std::shared_ptr<Synthesizer> FallbackSynthesisEngine::standIn() const
{
    QMutexLocker locker(&m_lock);
    return m_standInSynthesizer;
}

std::shared_ptr<Synthesizer> FallbackSynthesisEngine::loadStandIn(const QString &downloadBase)
{
    QMutexLocker loading(&m_standInLoading);
    // A second caller waits on the loading mutex, then finds the first caller's result. If loading
    // threw, nothing is stored, and the next call tries again.
    if (std::shared_ptr<Synthesizer> loaded = standIn())
        return loaded;
    // Its data is local: its copy needs no progress shown.
    std::shared_ptr<Synthesizer> loaded =
        m_standIn->load(m_standIn->download(downloadBase, [](const EngineDownloadProgress &) {}));
    QMutexLocker locker(&m_lock);
    m_standInSynthesizer = loaded;
    return loaded;
}

QString FallbackSynthesisEngine::download(const QString &downloadBase, const ProgressHandler &progress)
{
    {
        QMutexLocker locker(&m_lock);
        m_downloadBase = downloadBase;
    }
    try {
        loadStandIn(downloadBase);
    } catch (const EngineError &error) {
        // Then nothing reads until the preferred model is ready.
        qCWarning(lcSynthesizer, "%s could not be loaded (%s)", qUtf8Printable(m_standIn->displayName()),
                  qUtf8Printable(error.description()));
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
            // A temporary error is rethrown until the failure count reaches
            // ModelDownloadProgress::attempts. A permanent error falls back on its first
            // occurrence.
            if (!error.isPermanent() && failed < ModelDownloadProgress::attempts)
                throw;
            fallBack("download its model", error.description());
        }
    }
    return m_standIn->download(downloadBase, progress);
}

std::shared_ptr<Synthesizer> FallbackSynthesisEngine::load(const QString &modelFolder)
{
    if (!fellBack()) {
        try {
            std::shared_ptr<Synthesizer> loaded = m_preferred->load(modelFolder);
            // What the preferred engine cannot read of a text, the stand-in reads.
            loaded->setStandIn(standIn());
            return loaded;
        } catch (const EngineError &error) {
            fallBack("load its model", error.description());
        }
    }
    QString base;
    {
        QMutexLocker locker(&m_lock);
        base = m_downloadBase;
    }
    return loadStandIn(base);
}
