#pragma once

#include <QString>
#include <QStringList>

// One model's files below a folder, as its download writes them: those whose
// paths relative to `folder` match one of the glob `patterns` ("*" crosses
// "/", as the model hub's clients match), or every file there when no
// pattern is given. Models that share a folder are told apart by these.
struct MeteredFiles {
    QString folder;
    QStringList patterns;

    bool holds(const QString &relativePath) const;
    // Whether `path` matches one of `patterns`; none matches no pattern.
    static bool matchesAny(const QString &path, const QStringList &patterns);

    bool operator==(const MeteredFiles &) const = default;
};
