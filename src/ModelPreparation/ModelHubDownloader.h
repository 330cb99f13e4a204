#pragma once

#include "Platform/LanguageModelRuntime.h"
#include "Platform/ModelHubClient.h"

#include <QString>

// The runtime's downloader over a model hub: snapshots land in
// `downloadBase` (the models folder), beside the other models, and are
// fetched only once, through the clients `hub` makes.
class ModelHubDownloader final : public LanguageModelRuntime::Downloader {
public:
    ModelHubDownloader(ModelHubClient::Factory hub, QString downloadBase, QString endpoint);

    QString download(const QString &repository, const QString &revision, const QStringList &patterns,
                     const LanguageModelRuntime::ProgressHandler &progress) override;
    // Where download() puts `repository`, whether or not it is there yet.
    QString snapshotFolder(const QString &repository) const;
    // What download() writes of the files that match `patterns` there.
    MeteredFiles snapshotFiles(const QString &repository, const QStringList &patterns) const;

private:
    const ModelHubClient::Factory m_hub;
    const QString m_downloadBase;
    const QString m_endpoint;
};
