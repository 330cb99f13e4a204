#pragma once

#include "Platform/ModelHubClient.h"

#include <QString>

class QNetworkAccessManager;

// The model hub over HTTP with QNetworkAccessManager. Snapshots live in
// `<downloadBase>/models/<owner>/<name>/` with the repository's own paths;
// a file is written under "<path>.incomplete" (resumed from there where the
// server takes ranges) and renamed once its size and digest match, and a
// ModelManifest written last marks the snapshot complete. Each call runs
// its own event loop on the calling thread.
class NetworkModelHubClient final : public ModelHubClient {
public:
    // Names another hub (a mirror, or a test's loopback hub), as the hub's
    // own clients allow.
    static constexpr char endpointVariable[] = "HF_ENDPOINT";

    // `configured`, unless the environment names another endpoint.
    static QString resolveEndpoint(const QString &configured);
    // Clients over the network, at the endpoint the environment names in
    // place of the one given.
    static ModelHubClient::Factory factory();

    NetworkModelHubClient(QString downloadBase, QString endpoint);

    QList<ModelHubFile> listFiles(const QString &repository, const QString &revision) override;
    QString snapshotFolder(const QString &repository) const override;
    MeteredFiles snapshotFiles(const QString &repository, const QStringList &patterns) const override;
    QString snapshot(const QString &repository, const QString &revision, const QStringList &patterns,
                     const ProgressHandler &progress) override;

    static constexpr char partialSuffix[] = ".incomplete";

private:
    struct Transfer;
    // The listed files that match `patterns`; throws EngineError when none does.
    QList<ModelHubFile> wantedFiles(const QString &repository, const QString &revision, const QStringList &patterns);
    void download(QNetworkAccessManager &network, const QString &repository, const QString &revision,
                  const ModelHubFile &file, const QString &target, Transfer &transfer);

    const QString m_downloadBase;
    const QString m_endpoint;
};
