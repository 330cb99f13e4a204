#pragma once

#include "Platform/EngineDownloadProgress.h"

#include <QString>
#include <QStringList>

#include <functional>

// Makes a model that the system ships available in the models folder by
// copying its files there. The copy goes to "<name>.partial" first and is
// renamed when complete, so an interrupted copy is never taken for a model.
class ModelInstaller {
public:
    using ProgressHandler = std::function<void(const EngineDownloadProgress &)>;

    // `requiredFiles` are relative paths that a usable copy holds.
    ModelInstaller(QString sourceFolder, QStringList requiredFiles);

    // Bytes of the source folder's files.
    qint64 sourceSize() const;

    // Copies the source to `<destinationBase>/<name>` unless a complete copy
    // is there, and returns that folder. Throws EngineError.
    QString install(const QString &name, const QString &destinationBase, const ProgressHandler &progress) const;

private:
    bool isComplete(const QString &folder) const;

    QString m_source;
    QStringList m_requiredFiles;
};
