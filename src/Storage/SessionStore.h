#pragma once

#include "Models/SessionRecord.h"
#include "Storage/SessionDatabase.h"
#include "Storage/SessionSearch.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Clock;

// Where the rest of the application keeps sessions: the newest stored
// sessions as a published list, save, delete (`remove`, since `delete` is
// a keyword), search, the one-time import of the legacy JSON files and the
// close-out of sessions that a crash left open. Storage failures never
// reach the caller: they are logged and kept in `storageError`. Main
// thread only.
class SessionStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<SessionRecord> sessions READ sessions NOTIFY sessionsChanged)
    // Empty while no failure happened; never cleared afterwards.
    Q_PROPERTY(QString storageError READ storageError NOTIFY storageErrorChanged)

public:
    static constexpr int listLimit = 500;

    // `directory` is the application folder holding "sessions.sqlite" and
    // the legacy "Sessions" folder; empty means the user's data folder
    // ($XDG_DATA_HOME/app.ponderly.Ponderly).
    explicit SessionStore(const QString &directory = QString(), QObject *parent = nullptr);
    SessionStore(const QString &directory, const Clock &clock, QObject *parent = nullptr);
    ~SessionStore() override;

    static QString defaultDirectory();

    // Newest first by start time.
    const QList<SessionRecord> &sessions() const { return m_sessions; }
    // The listed session with the id, or none (also for one stored past the list).
    std::optional<SessionRecord> find(const QUuid &id) const;
    const QString &storageError() const { return m_storageError; }
    // Absent when the database could not be opened.
    SessionDatabase *database() const { return m_database.get(); }
    // The same, for work on other threads that may outlive the store.
    std::shared_ptr<SessionDatabase> sharedDatabase() const { return m_database; }
    const QString &directory() const { return m_directory; }

    void save(const SessionRecord &record);
    void remove(const SessionRecord &record);
    void reload();
    QList<SessionSearch::Hit> search(const QString &query, int limit, std::optional<QUuid> excluding = std::nullopt);
    // The same search over any database, on any thread.
    static QList<SessionSearch::Hit> search(SessionDatabase &database, const QString &query, int limit,
                                            std::optional<QUuid> excluding = std::nullopt);
    int recoverInterruptedSessions();

signals:
    void sessionsChanged();
    void storageErrorChanged();

private:
    // A database is open and may be written.
    bool canWrite() const;
    void migrateLegacyJSONIfNeeded();
    void setSessions(QList<SessionRecord> sessions);
    void fail(const char *format, const DatabaseError &error);

    const Clock &m_clock;
    QList<SessionRecord> m_sessions;
    QString m_storageError;
    std::shared_ptr<SessionDatabase> m_database;
    QString m_directory;
};
