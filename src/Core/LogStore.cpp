/*
 * Writes every Qt message to stderr and keeps the application's own in a fixed-capacity ring.
 * record() is reached through the installed handler on whatever thread logged; it writes the line,
 * then strips the subsystem prefix and appends. The ring grows to capacity and then overwrites at
 * m_first, which marks the oldest entry, where entries() starts reading.
 */
#include "Core/LogStore.h"

#include "Core/Clock.h"
#include "Core/Log.h"

#include <cstdio>

namespace {

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogStore::instance().record(type, context, message);
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

} // namespace

LogStore &LogStore::instance()
{
    static LogStore store;
    return store;
}

void LogStore::install()
{
    qInstallMessageHandler(handleMessage);
}

void LogStore::record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const Instant now = Clock::system().now();
    // Messages without a category are written as "default" and, lacking the prefix, are never
    // kept.
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray("default");
    const QByteArray line = now.toDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + levelName(type) + ' '
                            + category + ": " + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);

    static const QByteArray prefix = QByteArray(Log::subsystem) + '.';
    if (!category.startsWith(prefix))
        return;

    append(Entry{now, QString::fromUtf8(category.mid(prefix.size())), type, message});
}

void LogStore::append(Entry entry)
{
    QMutexLocker lock(&m_mutex);
    if (m_entries.size() < capacity) {
        m_entries.append(std::move(entry));
    } else {
        m_entries[m_first] = std::move(entry);
        // With a capacity of 3, after A, B and C, appending D overwrites A at index 0 and m_first
        // becomes 1, so reads give B, C, D.
        m_first = (m_first + 1) % capacity;
    }
}

QList<LogStore::Entry> LogStore::entries(Instant since) const
{
    QMutexLocker lock(&m_mutex);
    QList<Entry> result;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at((m_first + i) % m_entries.size());
        if (entry.time >= since)
            result.append(entry);
    }
    return result;
}

void LogStore::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
    m_first = 0;
}
