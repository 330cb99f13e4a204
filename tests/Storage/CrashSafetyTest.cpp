#include "Core/LogStore.h"
#include "Core/Uuid.h"
#include "SqliteFile.h"
#include "Storage/SessionStore.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct LastSave {
    int count = 0;
    QString sessionId;
    int segments = 0;
};

// Starts the writer, lets it report `saves` saves and kills it with SIGKILL
// wherever it happens to be.
LastSave killWriterAfter(const QString &folder, int saves)
{
    QProcess writer;
    writer.setProgram(QStringLiteral(PONDERLY_BINARY_DIR "/tests/helpers/session_writer"));
    writer.setArguments({folder});
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start();
    EXPECT_TRUE(writer.waitForStarted(10'000));

    LastSave last;
    QDeadlineTimer deadline(60'000);
    while (last.count < saves && !deadline.hasExpired()) {
        if (!writer.canReadLine() && !writer.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (writer.canReadLine()) {
            const QStringList parts = QString::fromUtf8(writer.readLine()).trimmed().split(QLatin1Char(' '));
            if (parts.size() == 4 && parts[0] == QLatin1String("saved"))
                last = {parts[1].toInt(), parts[2], parts[3].toInt()};
        }
    }
    writer.kill(); // SIGKILL
    writer.waitForFinished(10'000);
    EXPECT_GE(last.count, saves) << "the writer stopped reporting saves";
    return last;
}

TEST(CrashSafety, KilledWriterLeavesAConsistentDatabase)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sessions.sqlite"));
    // Different kill points land inside different statements of a save;
    // the last one differs from run to run (the trace names it). None is a
    // multiple of 40: the writer may then be between closing one session
    // and saving the next, with no session open to recover.
    for (int saves : {25, 62, 101, 122 + int(QRandomGenerator::global()->bounded(37))}) {
        SCOPED_TRACE(saves);
        const LastSave last = killWriterAfter(folder.path(), saves);

        {
            SqliteFile raw(path);
            EXPECT_EQ(raw.value(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            EXPECT_EQ(raw.exec(QStringLiteral("INSERT INTO session_fts(session_fts) VALUES('integrity-check');")),
                      QString());
            for (const char *table : {"segments", "responses"}) {
                EXPECT_EQ(raw.rows(QStringLiteral("SELECT session_id FROM %1 GROUP BY session_id "
                                                  "HAVING min(ordinal) != 0 OR max(ordinal) != count(*) - 1")
                                       .arg(QLatin1String(table))),
                          QStringList())
                    << table;
            }
            // What the writer was told was saved is there.
            EXPECT_GE(
                raw.value(QStringLiteral("SELECT count(*) FROM segments WHERE session_id = '%1'").arg(last.sessionId))
                    .toInt(),
                last.segments);
            EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM sessions WHERE ended_at IS NULL")),
                      QStringLiteral("1"));
            // One full-text row per session, the one its session row names.
            const QString sessions = raw.value(QStringLiteral("SELECT count(*) FROM sessions"));
            EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM session_fts")), sessions);
            EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM sessions s JOIN session_fts f "
                                               "ON f.rowid = s.fts_rowid AND f.session_id = s.id")),
                      sessions);
        }

        auto opened = SessionDatabase::open(path);
        ASSERT_TRUE(opened.ok());
        auto records = opened.value()->allSessions();
        ASSERT_TRUE(records.ok());
        SqliteFile raw(path);
        for (const SessionRecord &record : records.value()) {
            EXPECT_EQ(raw.rows(QStringLiteral("SELECT transcript FROM session_fts WHERE session_id = '%1'")
                                   .arg(Uuid::text(record.id))),
                      QStringList({record.transcriptText()}));
        }
    }

    LogStore::instance().clear();
    SessionStore store(folder.path());
    EXPECT_TRUE(store.storageError().isEmpty()) << qPrintable(store.storageError());
    for (const SessionRecord &record : store.sessions())
        EXPECT_TRUE(record.endedAt.has_value());
    QStringList recovered;
    for (const LogStore::Entry &entry : LogStore::instance().entries())
        recovered << entry.message;
    EXPECT_TRUE(recovered.contains(QStringLiteral("recovered 1 interrupted session(s)")));
}

} // namespace
