/*
 * Reads this process's status lines once and keeps the RssAnon and RssFile values, converted from
 * kB to MiB.
 */
#include "support/ResidentMemory.h"

#include <QFile>
#include <QList>

ResidentMemory ResidentMemory::now()
{
    QFile status(QStringLiteral("/proc/self/status"));
    ResidentMemory memory;
    // An unreadable file leaves both values at zero.
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // simplified() folds the padding, so "RssAnon:   2048 kB" gives three fields and 2048 /
        // 1024 = 2 MiB.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "RssAnon:")
            memory.anonymousMiB = fields[1].toDouble() / 1024;
        else if (fields[0] == "RssFile:")
            memory.fileMiB = fields[1].toDouble() / 1024;
    }
    return memory;
}
