/*
 * Checks that LoginItem registers a program to start at login by writing, reading and removing a
 * desktop entry in the autostart folder under XDG_CONFIG_HOME. The fixture points that variable
 * into a temporary folder and creates a small shell script whose folder name holds spaces, quotes,
 * $, a backtick, a backslash and %. Running the entry's Exec line through commandLine and sh
 * proves the quoting reaches the right program. Other tests write entries by hand to see which
 * ones status counts as enabled, or block the folder to force a write failure.
 */
#include "Support/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the tests under a temporary XDG_CONFIG_HOME, with a program to start
// whose path holds every character the Exec quoting has to deal with.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved so TearDown can put the variable back for later tests in the same process.
        m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        const QString folder = m_dir.filePath(QStringLiteral("My Apps/it's \"odd\" $HOME `x` back\\slash 100%"));
        ASSERT_TRUE(QDir().mkpath(folder));
        m_executable = folder + QStringLiteral("/ponderly");
        QFile program(m_executable);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // Running the script leaves a file named after its own path plus .started, which is how
        // the test sees that the entry really launched it.
        program.write("#!/bin/sh\ntouch \"$0.started\"\n");
        program.close();
        program.setPermissions(program.permissions() | QFile::ExeOwner);
    }

    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_savedConfigHome); }

    QString entryPath() const
    {
        // The file name LoginItem is expected to use inside autostart; every check looks only at
        // this one file.
        return m_dir.filePath(QStringLiteral("config/autostart/app.ponderly.Ponderly.desktop"));
    }

    void writeEntry(const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(entryPath()).absolutePath());
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QString execLine() const
    {
        QFile file(entryPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Returns the value after the first line starting with Exec=, wherever it sits in the
        // file, or empty when the file or that line is missing.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5));
        }
        return {};
    }

    QTemporaryDir m_dir;
    QByteArray m_savedConfigHome;
    QString m_executable;
};

// What a launcher does with an Exec value: the string escapes, then the %%
// field code, leaving the quoted command line; a double-quoted argument
// follows the shell's rules, so sh can run it.
QString commandLine(const QString &execValue)
{
    // Example: a raw value holding two backslashes in a row becomes one backslash, \s becomes a
    // space, and any other escaped character stands for itself. A backslash at the very end is
    // kept as is.
    QString unescaped;
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        if (execValue[i] == u'\\' && i + 1 < execValue.size()) {
            const QChar next = execValue[++i];
            unescaped += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next == u's' ? QChar(u' ') : next;
        } else {
            unescaped += execValue[i];
        }
    }
    // Runs after unescaping, so the folder's 100%, written as 100%% in the entry, comes out as
    // 100%.
    return unescaped.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

} // namespace

TEST_F(LoginItemTest, EnablingWritesAnEntryThatStartsTheProgramAndDisablingRemovesIt)
{
    EXPECT_EQ(LoginItem::status(m_executable), LoginItem::Status::notRegistered);

    EXPECT_EQ(LoginItem::setEnabled(true, m_executable), std::nullopt);
    EXPECT_TRUE(QFile::exists(entryPath()));
    EXPECT_EQ(LoginItem::status(m_executable), LoginItem::Status::enabled);

    QProcess shell;
    // sh -c parses the double-quoted path; exit code 0 and the .started file show the path
    // survived the $, backtick and backslash unchanged.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine(execLine())});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(m_executable + QStringLiteral(".started"))) << execLine().toStdString();

    // Enabling again leaves the entry as it is.
    EXPECT_EQ(LoginItem::setEnabled(true, m_executable), std::nullopt);
    EXPECT_EQ(LoginItem::status(m_executable), LoginItem::Status::enabled);

    EXPECT_EQ(LoginItem::setEnabled(false, m_executable), std::nullopt);
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_EQ(LoginItem::status(m_executable), LoginItem::Status::notRegistered);
    // Disabling with no entry present is still not an error.
    EXPECT_EQ(LoginItem::setEnabled(false, m_executable), std::nullopt);
}

TEST_F(LoginItemTest, AnEntryThatDoesNotStartThisProgramIsNotEnabled)
{
    const QByteArray header = "[Desktop Entry]\nType=Application\nName=Ponderly\n";
    const QByteArray ours = "Exec=" + LoginItem::execValue(m_executable).toUtf8() + '\n';
    struct Row {
        const char *name;
        QByteArray content;
    };
    const Row rows[] = {
        {"turned off by the user", header + ours + "Hidden=true\n"},
        {"turned off in GNOME", header + ours + "X-GNOME-Autostart-enabled=false\n"},
        {"another program", header + "Exec=/opt/old/ponderly\n"},
        {"Exec outside the main group", header + "[Desktop Action x]\n" + ours},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row overwrites the previous row's entry, because the file is opened write-only.
        writeEntry(row.content);
        EXPECT_EQ(LoginItem::status(m_executable), LoginItem::Status::notRegistered);
        // Disabling leaves what the user made alone; enabling replaces it.
        EXPECT_EQ(LoginItem::setEnabled(false, m_executable), std::nullopt);
        EXPECT_TRUE(QFile::exists(entryPath()));
        // Enabling overwrites the foreign entry with one that status then accepts.
        EXPECT_EQ(LoginItem::setEnabled(true, m_executable), std::nullopt);
        EXPECT_EQ(LoginItem::status(m_executable), LoginItem::Status::enabled);
    }
}

TEST_F(LoginItemTest, AProgramThatCannotBeFoundIsNotRegistered)
{
    const QString missing = m_dir.filePath(QStringLiteral("nowhere/ponderly"));
    EXPECT_EQ(LoginItem::status(missing), LoginItem::Status::notFound);
    // A missing program is no error, but no entry is written for it.
    EXPECT_EQ(LoginItem::setEnabled(true, missing), std::nullopt);
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(LoginItemTest, AnEntryThatCannotBeWrittenIsAnError)
{
    // A file where the autostart folder belongs.
    QDir().mkpath(m_dir.filePath(QStringLiteral("config")));
    QFile blocker(m_dir.filePath(QStringLiteral("config/autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // mkpath cannot turn the plain file into a folder, so writing the entry fails.
    const auto error = LoginItem::setEnabled(true, m_executable);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, LoginItem::Error::Kind::writeFailed);
    EXPECT_TRUE(
        error->description().startsWith(QStringLiteral("Could not add Ponderly to the programs started at login: ")));
    EXPECT_EQ(LoginItem::status(m_executable), LoginItem::Status::notRegistered);
}
