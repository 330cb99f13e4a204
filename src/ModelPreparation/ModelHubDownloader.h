#pragma once

#include "Platform/LanguageModelRuntime.h"
#include "Platform/ModelHubClient.h"

#include <QString>

// The runtime's downloader over the model hub: snapshots land in
// `downloadBase` (the models folder), beside the other models, and are
// fetched only once. The one place that makes the hub's network client.
class ModelHubDownloader final : public LanguageModelRuntime::Downloader {
public:
    ModelHubDownloader(QString downloadBase, QString endpoint);

    // The public hub, unless the environment names another.
    static QString defaultEndpoint();
    // Clients of the hub over the network, at the endpoint the environment
    // names in place of the one given.
    static ModelHubClient::Factory networkClients();

    QString download(const QString &repository, const QString &revision, const QStringList &patterns,
                     const LanguageModelRuntime::ProgressHandler &progress) override;
    // Where download() puts `repository`, whether or not it is there yet.
    QString snapshotFolder(const QString &repository) const;

private:
    const QString m_downloadBase;
    const QString m_endpoint;
};
