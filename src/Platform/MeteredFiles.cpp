/*
 * Decides by glob matching with fnmatch which relative paths belong to a model's files.
 */
#include "Platform/MeteredFiles.h"

#include <fnmatch.h>

bool MeteredFiles::holds(const QString &relativePath) const
{
    // No patterns means every file below the folder is held.
    return patterns.isEmpty() || matchesAny(relativePath, patterns);
}

bool MeteredFiles::matchesAny(const QString &path, const QStringList &patterns)
{
    const QByteArray name = path.toUtf8();
    for (const QString &pattern : patterns) {
        // Without FNM_PATHNAME, "*" also crosses "/".
        if (fnmatch(pattern.toUtf8().constData(), name.constData(), 0) == 0)
            return true;
    }
    return false;
}
