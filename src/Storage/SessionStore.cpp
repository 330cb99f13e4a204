/*
 * Keeps the application's session list and its database in step. The constructor opens
 * sessions.sqlite under the directory and notes why writing is impossible or why the upgrade
 * failed. It then imports the legacy JSON files, loads the newest sessions and closes those a
 * crash left open, in that order. m_sessions mirrors the stored sessions newest first; save and
 * remove write the database before patching that list, then emit sessionsChanged. Database
 * failures of saving, deleting, reloading and importing go through fail, which replaces
 * storageError and emits storageErrorChanged.
 */
#include "Storage/SessionStore.h"

#include "Core/Clock.h"
#include "Core/Log.h"
#include "Core/Text.h"
#include "Models/SessionRecordJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>

SessionStore::SessionStore(const QString &directory, QObject *parent)
    : SessionStore(directory, Clock::system(), parent)
{
}

SessionStore::SessionStore(const QString &directory, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_directory(directory.isEmpty() ? defaultDirectory() : directory)
{
    // When opening fails, m_database stays null. reload, remove and search check for that, and
    // canWrite is false, so save, import and recovery do nothing.
    auto opened = SessionDatabase::open(QDir(m_directory).filePath(QStringLiteral("sessions.sqlite")));
    if (opened.ok()) {
        m_database = std::move(opened).value();
        // A read-only file hides any upgrade failure: only one of the two reasons becomes
        // storageError, and no signal is emitted here.
        if (const auto &reason = m_database->readOnlyReason()) {
            // Said once, here: every save and delete would fail the same way.
            m_storageError = QStringLiteral("The session database can only be read, so the history is shown but "
                                            "nothing new is saved: ")
                             + *reason;
            qCCritical(lcSessionStore, "database is read-only: %s", qUtf8Printable(*reason));
        } else if (const auto &upgrade = m_database->upgradeFailure()) {
            m_storageError = QStringLiteral("The session database could not be updated, so it is used as it is "
                                            "and updated at a later start: ")
                             + upgrade->description();
            qCCritical(lcSessionStore, "database upgrade failed, will retry next launch: %s",
                       qUtf8Printable(upgrade->description()));
        }
    } else {
        m_storageError = opened.error().description();
        qCCritical(lcSessionStore, "database unavailable: %s", qUtf8Printable(m_storageError));
    }
    // The import runs before reload so the first list includes imported sessions; recovery runs
    // last because it walks the loaded list.
    migrateLegacyJSONIfNeeded();
    reload();
    recoverInterruptedSessions();
}

SessionStore::~SessionStore() = default;

std::optional<SessionRecord> SessionStore::find(const QUuid &id) const
{
    // Looks only in the in-memory list, linearly, and returns a copy of the record.
    const auto found = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                    [&id](const SessionRecord &record) { return record.id == id; });
    if (found == m_sessions.cend())
        return std::nullopt;
    return *found;
}

QString SessionStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/app.ponderly.Ponderly");
}

void SessionStore::fail(const char *prefix, const DatabaseError &error)
{
    // Each failure replaces the previous message, so storageError holds the latest one.
    m_storageError = error.description();
    qCCritical(lcSessionStore, "%s%s", prefix, qUtf8Printable(m_storageError));
    emit storageErrorChanged();
}

void SessionStore::setSessions(QList<SessionRecord> sessions)
{
    m_sessions = std::move(sessions);
    emit sessionsChanged();
}

bool SessionStore::canWrite() const
{
    return m_database && !m_database->readOnlyReason();
}

void SessionStore::migrateLegacyJSONIfNeeded()
{
    // A read-only file keeps the legacy folder for a later start.
    if (!canWrite())
        return;
    // Files are visited in name order. A file that cannot be opened or parsed stays and is named
    // in the report. A file whose session id is already stored is only deleted, so the stored
    // version wins. The rest are saved together, and only the files whose records were stored are
    // deleted.
    const QString folderPath = QDir(m_directory).filePath(QStringLiteral("Sessions"));
    const QFileInfo folderInfo(folderPath);
    if (!folderInfo.exists() || !folderInfo.isDir())
        return;

    const QDir folder(folderPath);
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const SessionRecordJson json(SessionRecordJson::DateForm::iso8601);

    QList<SessionRecord> records;
    QStringList recordFiles; // the file of each record in `records`
    QStringList importedFiles;
    QStringList keptBack; // names of the files whose records stay out
    // Told once per start, in one text; each save failure is in the log too.
    auto reportKeptBack = qScopeGuard([&] {
        if (keptBack.isEmpty())
            return;
        keptBack.sort();
        m_storageError = QStringLiteral("Some earlier sessions could not be imported; their files were kept in "
                                        "“%1”: %2")
                             .arg(QDir::toNativeSeparators(folderPath), keptBack.join(QStringLiteral(", ")));
        emit storageErrorChanged();
    });
    for (const QFileInfo &entry : entries) {
        if (entry.suffix() != QLatin1String("json") || !entry.isFile())
            continue;
        QFile file(entry.filePath());
        const std::optional<SessionRecord> record = file.open(QIODevice::ReadOnly) ? json.readRecord(file.readAll())
                                                                                   : std::nullopt;
        if (!record) {
            keptBack << entry.fileName(); // kept where it is, never deleted
            continue;
        }
        // A file whose removal failed last time must not overwrite what
        // the user changed in its session since.
        auto stored = m_database->session(record->id);
        if (!stored.ok()) {
            // Clearing the list keeps the guard from replacing the database error that fail
            // records.
            keptBack.clear();
            fail("JSON migration failed, will retry next launch: ", stored.error());
            return;
        }
        if (stored.value()) {
            importedFiles << entry.filePath();
        } else {
            records << *record;
            recordFiles << entry.filePath();
        }
    }

    // A record that cannot be stored (two segments with one id, a segment id
    // that another file already brought) stays in its file and no longer
    // keeps the others out.
    int saved = 0;
    if (!records.isEmpty()) {
        // saveEach answers with one optional error per record, at the same index as in records and
        // recordFiles. A failure of the whole call stops the import before any file is removed.
        auto outcomes = m_database->saveEach(records);
        if (!outcomes.ok()) {
            keptBack.clear();
            fail("JSON migration failed, will retry next launch: ", outcomes.error());
            return;
        }
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (const std::optional<DatabaseError> &failure = outcomes.value().at(i)) {
                keptBack << QFileInfo(recordFiles.at(i)).fileName();
                qCCritical(lcSessionStore, "JSON migration failed, will retry next launch: %s",
                           qUtf8Printable(QFileInfo(recordFiles.at(i)).fileName() + QStringLiteral(": ")
                                          + failure->description()));
            } else {
                importedFiles << recordFiles.at(i);
                ++saved;
            }
        }
    }

    // Only the files whose records are stored go; the folder goes once it is empty.
    for (const QString &path : std::as_const(importedFiles)) {
        QFile file(path);
        // The first file that cannot be removed stops the loop, leaving it, the later files and
        // the folder in place. Their records are stored, so a later start finds them stored and
        // only deletes the files.
        if (!file.remove()) {
            qCCritical(lcSessionStore, "JSON migration failed, will retry next launch: %s",
                       qUtf8Printable(file.errorString()));
            return;
        }
    }
    // Uses the same filters as the listing, so a hidden file or one that is not JSON left in the
    // folder keeps the folder.
    if (folder.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        && !QDir(m_directory).rmdir(QStringLiteral("Sessions"))) {
        qCCritical(lcSessionStore, "JSON migration failed, will retry next launch: %s",
                   qUtf8Printable(QStringLiteral("could not remove the folder “%1”").arg(folderPath)));
        return;
    }
    qCInfo(lcSessionStore, "migrated %d session(s) from JSON to SQLite", saved);
}

void SessionStore::reload()
{
    if (!m_database)
        return;
    // Replaces the whole list with at most listLimit of the newest sessions; on failure the old
    // list stays.
    auto listed = m_database->allSessions(listLimit);
    if (!listed.ok()) {
        fail("reload failed: ", listed.error());
        return;
    }
    setSessions(std::move(listed).value());
}

int SessionStore::recoverInterruptedSessions()
{
    if (!canWrite())
        return 0;
    // Iterates a copy because save inserts into and removes from m_sessions while the loop runs.
    const QList<SessionRecord> snapshot = m_sessions;
    int count = 0;
    for (const SessionRecord &record : snapshot) {
        if (record.endedAt)
            continue;
        // A record for which recoveringInterruptedSession gives nothing is left open and is not
        // counted.
        if (const auto closed = record.recoveringInterruptedSession(m_clock.now())) {
            save(*closed);
            ++count;
        }
    }
    if (count > 0)
        qCInfo(lcSessionStore, "recovered %d interrupted session(s)", count);
    return count;
}

void SessionStore::save(const SessionRecord &record)
{
    if (!canWrite())
        return;
    // The database is written first, so a failed save leaves the list as it was.
    if (auto saved = m_database->save(record); !saved.ok()) {
        fail("save failed: ", saved.error());
        return;
    }
    // The list stays sorted as it is, record by record: a session is saved
    // at every segment, and copying and sorting hundreds of records each
    // time would cost more than the database's own write.
    const auto listed = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                     [&](const SessionRecord &each) { return each.id == record.id; });
    if (listed != m_sessions.cend()) {
        const qsizetype index = listed - m_sessions.cbegin();
        // With the same start time the position is still right, so the record is replaced in
        // place. Otherwise it is taken out and placed again by its new start time.
        if (listed->startedAt == record.startedAt) {
            m_sessions[index] = record;
            emit sessionsChanged();
            return;
        }
        m_sessions.removeAt(index);
    }
    // Before the sessions that started at the same time, as a new one is.
    const auto place = std::partition_point(m_sessions.cbegin(), m_sessions.cend(), [&](const SessionRecord &each) {
        return each.startedAt > record.startedAt;
    });
    m_sessions.insert(place - m_sessions.cbegin(), record);
    emit sessionsChanged();
}

void SessionStore::remove(const SessionRecord &record)
{
    // A session of a read-only file stays stored, and so listed.
    if (m_database && m_database->readOnlyReason())
        return;
    // Without a database the record is still dropped from the list below.
    if (m_database) {
        // A refused delete keeps the record listed: it is still stored.
        if (auto removed = m_database->remove(record.id); !removed.ok()) {
            fail("delete failed: ", removed.error());
            return;
        }
    }
    QList<SessionRecord> sessions = m_sessions;
    // Works on a copy so that sessionsChanged is emitted only when a record with that id was
    // listed.
    if (sessions.removeIf([&](const SessionRecord &each) { return each.id == record.id; }) > 0)
        setSessions(std::move(sessions));
}

QList<SessionSearch::Hit> SessionStore::search(const QString &query, int limit, std::optional<QUuid> excluding)
{
    // With no database there are no hits and nothing is logged.
    if (!m_database)
        return {};
    return search(*m_database, query, limit, excluding);
}

QList<SessionSearch::Hit> SessionStore::search(SessionDatabase &database, const QString &query, int limit,
                                               std::optional<QUuid> excluding)
{
    // A failure is only logged. The static form cannot touch any store's storageError, and the
    // member form does not set it either.
    auto found = database.searchSessions(query, limit, excluding);
    if (!found.ok()) {
        qCCritical(lcSessionStore, "search failed: %s", qUtf8Printable(found.error().description()));
        return {};
    }
    QList<SessionSearch::Hit> hits;
    hits.reserve(found.value().size());
    // Each found record is moved into its hit, which leaves found emptied out.
    for (SessionDatabase::FoundSession &each : found.value()) {
        const QString &excerpt = each.hit.excerpt;
        QString shown = Text::trimmed(excerpt).isEmpty() ? each.record.transcriptText() : excerpt;
        hits << SessionSearch::Hit{std::move(each.record), each.hit.score, std::move(shown)};
    }
    return hits;
}
