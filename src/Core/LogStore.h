#pragma once

#include "Core/Instant.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Receives every Qt log message of the process: writes it to stderr and
// keeps this process's own entries (categories under the application's
// identifier) in memory, newest last, for the diagnostics export.
class LogStore {
public:
    struct Entry {
        Instant time;
        QString category; // the component, e.g. "Session"
        QtMsgType type = QtInfoMsg;
        QString message;
    };

    // The process's store, the one the message handler fills.
    static LogStore &instance();
    // A store of its own, for tests that seed entries.
    LogStore() = default;

    // Installs the message handler; safe to call more than once.
    void install();

    // Entries at or after `since`, oldest first.
    QList<Entry> entries(Instant since = Instant{}) const;
    void clear();

    // The store keeps at most this many entries, dropping the oldest.
    static constexpr qsizetype capacity = 20000;

    void record(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // Keeps an entry as it stands, whatever its category.
    void append(Entry entry);

private:
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
    qsizetype m_first = 0; // ring start once the capacity is reached
};
