#pragma once

#include "Platform/EngineDownloadProgress.h"
#include "Platform/MeteredFiles.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Makes a model that the system ships available in the models folder by
// copying its files there. The copy goes to "<name>.partial" first, gets a
// ModelManifest of what was read from the source and is then renamed, so an
// interrupted copy is never taken for a model. A copy is complete only while
// every file matches its manifest; engines crash or quietly misbehave on a
// damaged one, so they open nothing that has not passed that check.
class ModelInstaller {
public:
    using ProgressHandler = std::function<void(const EngineDownloadProgress &)>;

    // `requiredFiles` are relative paths that a usable copy holds.
    ModelInstaller(QString sourceFolder, QStringList requiredFiles);

    // Bytes of the source folder's files.
    qint64 sourceSize() const;

    // Copies the source to `<destinationBase>/<name>` unless a complete copy
    // is there (a damaged one is removed first), and returns that folder.
    // Throws EngineError.
    QString install(const QString &name, const QString &destinationBase, const ProgressHandler &progress) const;
    // What install() writes: the copy's folder and its partial one.
    static QList<MeteredFiles> meteredFiles(const QString &name, const QString &destinationBase);

    // Throws EngineError unless `folder` is a complete copy. A folder that
    // install() has just checked or written is not read again.
    void check(const QString &folder) const;

private:
    bool isComplete(const QString &folder) const;
    void noteChecked(const QString &folder) const;

    QString m_source;
    QStringList m_requiredFiles;
    mutable QMutex m_mutex;
    mutable QSet<QString> m_checked;
};
