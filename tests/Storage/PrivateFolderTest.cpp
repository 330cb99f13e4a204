/*
 * Checks that every store the application makes on disk belongs to its owner alone: folders 0700
 * and files 0600, whether PrivateFolder::make, SessionDatabase::open or PreferenceStore made them,
 * even under a umask that leaves new files world-readable. A second test builds a tree with loose
 * modes and secures it twice, both directly and through a symbolic link. It then compares each
 * mode, the single log line and a final tighten.
 */
#include "Core/LogStore.h"
#include "RecordFixtures.h"
#include "Storage/PreferenceStore.h"
#include "Storage/PrivateFolder.h"
#include "Storage/SessionDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace RecordFixtures;

namespace {

// lstat reports a link's own mode, not its target's. Masking with 07777 drops the file-type bits,
// so a folder compares equal to mode_t(0700). A path that cannot be read gives mode_t(-1), which
// matches no expected mode.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

class PrivateFolderTest : public ::testing::Test {
protected:
    // The usual desktop umask, under which new files are world-readable.
    void SetUp() override { m_umask = ::umask(022); }
    // The umask is process-wide, so it is put back for the tests that run after this one.
    void TearDown() override { ::umask(m_umask); }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // The mode is set with chmod after writing, because the mode a new file gets depends on the
    // umask; chmod makes it exact, such as the 0444 of the voice file.
    void writeFile(const QString &relative, mode_t mode)
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path(relative)).constData(), mode), 0);
    }

    QTemporaryDir m_dir;
    mode_t m_umask = 0;
};

TEST_F(PrivateFolderTest, NewStoresAreTheUsersAlone)
{
    ASSERT_TRUE(PrivateFolder::make(path(QStringLiteral("data/app"))));
    // The parent made on the way is tightened as well, not only the last folder.
    EXPECT_EQ(modeOf(path(QStringLiteral("data"))), mode_t(0700));
    EXPECT_EQ(modeOf(path(QStringLiteral("data/app"))), mode_t(0700));
    {
        // The database makes the folders it needs the same way.
        auto elsewhere = SessionDatabase::open(path(QStringLiteral("fresh/chain/sessions.sqlite")));
        ASSERT_TRUE(elsewhere.ok());
        for (const char *folder : {"fresh", "fresh/chain"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(modeOf(path(QLatin1String(folder))), mode_t(0700));
        }
    }
    {
        auto database = SessionDatabase::open(path(QStringLiteral("data/app/sessions.sqlite")));
        ASSERT_TRUE(database.ok());
        ASSERT_TRUE(database.value()->save(session(1, {QStringLiteral("private words")})).ok());
        // After one save the write-ahead log and shared-memory files sit beside the database, and
        // each must be 0600 too.
        for (const char *file : {"sessions.sqlite", "sessions.sqlite-wal", "sessions.sqlite-shm"}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(modeOf(path(QStringLiteral("data/app/")) + QLatin1String(file)), mode_t(0600));
        }
    }
    PreferenceStore preferences(path(QStringLiteral("config/app/preferences.json")));
    preferences.set(QStringLiteral("speakResponses"), true);
    // Written twice, so the mode checked below is that of the file as the second write left it.
    // The fresh store then reads back the second value.
    preferences.set(QStringLiteral("speakResponses"), false);
    EXPECT_EQ(modeOf(path(QStringLiteral("config/app"))), mode_t(0700));
    EXPECT_EQ(modeOf(path(QStringLiteral("config/app/preferences.json"))), mode_t(0600));
    EXPECT_EQ(PreferenceStore(preferences.filePath()).boolean(QStringLiteral("speakResponses")), false);
}

// The data folder may itself be a symbolic link (to another disk, say):
// the folder it names is tightened the same way, the link stays a link.
TEST_F(PrivateFolderTest, AnEarlierInstallIsTightenedOnceAndLinksAreLeftAlone)
{
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "the data folder is a link" : "the data folder itself");
        ASSERT_TRUE(QDir(path(QString())).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(path(QString())));
        const QString app = path(QStringLiteral("app"));
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/Models/voices")));
        writeFile(QStringLiteral("app/sessions.sqlite"), 0644);
        writeFile(QStringLiteral("app/sessions.sqlite-wal"), 0664);
        writeFile(QStringLiteral("app/Models/ggml-base.bin"), 0644);
        writeFile(QStringLiteral("app/Models/voices/en"), 0444);
        writeFile(QStringLiteral("outside"), 0644);
        // A link inside the tree names a file outside it. The table below keeps that file at 0644,
        // so securing must not follow the link.
        ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), app + QStringLiteral("/link")));
        for (const char *folder : {"app", "app/Models", "app/Models/voices"})
            ASSERT_EQ(::chmod(QFile::encodeName(path(QLatin1String(folder))).constData(), 0755), 0);
        const QString given = throughLink ? path(QStringLiteral("data-link")) : app;
        if (throughLink) {
            ASSERT_TRUE(QFile::link(app, given));
        }

        // Group and other bits go and owner bits stay. The 0755 folders become 0700, the 0644 and
        // 0664 files become 0600, and the 0444 voice file becomes 0400 without gaining write
        // permission.
        const struct {
            const char *path;
            mode_t mode;
        } expected[] = {
            {"app", 0700},
            {"app/Models", 0700},
            {"app/Models/voices", 0700},
            {"app/sessions.sqlite", 0600},
            {"app/sessions.sqlite-wal", 0600},
            {"app/Models/ggml-base.bin", 0600},
            {"app/Models/voices/en", 0400},
            {"outside", 0644},
        };
        LogStore::instance().clear();
        PrivateFolder::secure(given);
        // The second call must find nothing left to change. The one expected log line counts 7
        // items: the 3 folders and 4 files of the first call.
        PrivateFolder::secure(given);
        for (const auto &entry : expected) {
            SCOPED_TRACE(entry.path);
            EXPECT_EQ(modeOf(path(QLatin1String(entry.path))), entry.mode);
        }
        EXPECT_EQ(QFileInfo(given).isSymLink(), throughLink);
        QStringList logged;
        for (const LogStore::Entry &entry : LogStore::instance().entries())
            logged << entry.message;
        EXPECT_EQ(logged, QStringList{QStringLiteral("made 7 item(s) in %1 readable by this user only").arg(given)});
        // A tighten of the already secured tree is expected to return 0.
        EXPECT_EQ(PrivateFolder::tighten(given), 0);
    }
}

} // namespace
