/*
 * Adapts a hub client factory to the runtime's Downloader interface. Each call makes a fresh
 * client from the stored download base and endpoint, then forwards the request to it.
 */
#include "ModelPreparation/ModelHubDownloader.h"

ModelHubDownloader::ModelHubDownloader(ModelHubClient::Factory hub, QString downloadBase, QString endpoint)
    : m_hub(std::move(hub))
    , m_downloadBase(std::move(downloadBase))
    , m_endpoint(std::move(endpoint))
{
}

QString ModelHubDownloader::download(const QString &repository, const QString &revision, const QStringList &patterns,
                                     const LanguageModelRuntime::ProgressHandler &progress)
{
    // The progress handler goes straight to the client, on the calling thread.
    return m_hub(m_downloadBase, m_endpoint)->snapshot(repository, revision, patterns, progress);
}

QString ModelHubDownloader::snapshotFolder(const QString &repository) const
{
    return m_hub(m_downloadBase, m_endpoint)->snapshotFolder(repository);
}

MeteredFiles ModelHubDownloader::snapshotFiles(const QString &repository, const QStringList &patterns) const
{
    return m_hub(m_downloadBase, m_endpoint)->snapshotFiles(repository, patterns);
}
