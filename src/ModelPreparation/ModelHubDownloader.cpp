#include "ModelPreparation/ModelHubDownloader.h"

#include "Platform/ModelHub/NetworkModelHubClient.h"

ModelHubDownloader::ModelHubDownloader(QString downloadBase, QString endpoint)
    : m_downloadBase(std::move(downloadBase))
    , m_endpoint(std::move(endpoint))
{
}

QString ModelHubDownloader::defaultEndpoint()
{
    return NetworkModelHubClient::resolveEndpoint(NetworkModelHubClient::defaultEndpoint);
}

ModelHubClient::Factory ModelHubDownloader::networkClients()
{
    return [](const QString &downloadBase, const QString &endpoint) -> std::unique_ptr<ModelHubClient> {
        return std::make_unique<NetworkModelHubClient>(downloadBase, NetworkModelHubClient::resolveEndpoint(endpoint));
    };
}

QString ModelHubDownloader::download(const QString &repository, const QString &revision, const QStringList &patterns,
                                     const LanguageModelRuntime::ProgressHandler &progress)
{
    NetworkModelHubClient client(m_downloadBase, m_endpoint);
    return client.snapshot(repository, revision, patterns, progress);
}

QString ModelHubDownloader::snapshotFolder(const QString &repository) const
{
    return NetworkModelHubClient(m_downloadBase, m_endpoint).snapshotFolder(repository);
}
