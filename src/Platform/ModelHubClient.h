#pragma once

#include "Platform/EngineDownloadProgress.h"
#include "Platform/MeteredFiles.h"
#include "Platform/ModelHubFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A model hub: lists a repository's files and keeps local snapshots of them
// in a download base. Every call blocks and may run on any thread; failures
// throw EngineError with a user-facing description.
class ModelHubClient {
public:
    // The public hub, where the application's models are published.
    static constexpr char publicEndpoint[] = "https://huggingface.co";
    using ProgressHandler = std::function<void(const EngineDownloadProgress &)>;
    // Makes a client that keeps its snapshots in `downloadBase`.
    using Factory =
        std::function<std::unique_ptr<ModelHubClient>(const QString &downloadBase, const QString &endpoint)>;

    virtual ~ModelHubClient() = default;

    // Every file of `repository` ("owner/name") at `revision`.
    virtual QList<ModelHubFile> listFiles(const QString &repository, const QString &revision) = 0;

    // The folder that holds the snapshot of `repository`, whether or not it
    // exists yet.
    virtual QString snapshotFolder(const QString &repository) const = 0;
    // What a snapshot of the files that match `patterns` writes in
    // snapshotFolder() while it runs, the files still downloading included,
    // and nothing of the other files kept there.
    virtual MeteredFiles snapshotFiles(const QString &repository, const QStringList &patterns) const = 0;

    // Makes the files of `repository` at `revision` whose paths match one of
    // the glob `patterns` available in snapshotFolder() and returns it. Each
    // file is checked against the size and digest the hub lists before it is
    // kept. A snapshot completed earlier for the same request is returned
    // without any request to the hub. `progress` is called on the calling
    // thread: the fraction of bytes done, with file counts as units.
    virtual QString snapshot(const QString &repository, const QString &revision, const QStringList &patterns,
                             const ProgressHandler &progress) = 0;
};
