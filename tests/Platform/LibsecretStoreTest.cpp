#include "Core/Uuid.h"
#include "Platform/Libsecret/LibsecretStore.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool hasSessionBus()
{
    return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
}

// The Secret Service of the test session (scripts/with-test-services).
TEST(LibsecretStore, StoresReplacesReadsAndDeletes)
{
    if (!hasSessionBus())
        GTEST_SKIP() << "needs a D-Bus session with a Secret Service (scripts/test)";
    LibsecretStore store(QString::fromLatin1(LibsecretStore::applicationService));
    const QString account = QStringLiteral("test.") + Uuid::text(Uuid::fresh());

    EXPECT_EQ(store.read(account).status, SecretStore::Status::notFound);
    EXPECT_EQ(store.find(account), SecretStore::Status::notFound);
    ASSERT_EQ(store.write(account, "first"), SecretStore::Status::success);
    ASSERT_EQ(store.write(account, QStringLiteral("sécond").toUtf8()), SecretStore::Status::success);
    const SecretStore::Lookup lookup = store.read(account);
    EXPECT_EQ(lookup.status, SecretStore::Status::success);
    EXPECT_EQ(QString::fromUtf8(lookup.data), QStringLiteral("sécond"));
    EXPECT_EQ(store.find(account), SecretStore::Status::success);

    EXPECT_EQ(store.remove(account), SecretStore::Status::success);
    EXPECT_EQ(store.read(account).status, SecretStore::Status::notFound);
    EXPECT_EQ(store.remove(account), SecretStore::Status::notFound);
}

// Each step runs the probe in a D-Bus session of its own, with a keyring
// daemon that keeps its files in one temporary HOME, so a later step finds
// the keyring an earlier one wrote, unlocked or still locked.
class LockedKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral("run")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // `daemon` starts the keyring; `probe` is the probe's arguments. With
    // `display`, the session's services see the test display, so the
    // keyring's prompter can open an unlock prompt there and wait for an
    // answer; without it a prompt fails at once.
    QString inOwnSession(const QString &daemon, const QString &probe, const QString &display = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        // Without a display the unlock prompt fails at once instead of waiting.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL"})
            environment.remove(QLatin1String(name));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);

        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("dbus-run-session"),
                      {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                       daemon + QStringLiteral(" >/dev/null 2>&1; exec ") + probePath() + QLatin1Char(' ') + probe});
        if (!process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished();
            return QStringLiteral("timed out");
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    static QString probePath() { return QStringLiteral(PONDERLY_BINARY_DIR "/tests/helpers/secret_store_probe"); }

    const QString unlocked =
        QStringLiteral("printf ponderly-test | gnome-keyring-daemon --unlock --components=secrets");
    const QString locked = QStringLiteral("gnome-keyring-daemon --start --components=secrets");
    QTemporaryDir m_home;
};

TEST_F(LockedKeyring, ReadsAsUnavailableAndKeepsItsItem)
{
    ASSERT_EQ(inOwnSession(unlocked, QStringLiteral("write mcpServerToken kept-token")), QStringLiteral("success"));

    struct Case {
        QString probe;
        QString output;
    };
    // A locked keyring does not even say which items it holds: whether a
    // server has a token must be known without asking it.
    const QList<Case> cases = {{QStringLiteral("read mcpServerToken"), QStringLiteral("unavailable")},
                               {QStringLiteral("read neverStored"), QStringLiteral("unavailable")},
                               {QStringLiteral("find mcpServerToken"), QStringLiteral("unavailable")},
                               {QStringLiteral("find neverStored"), QStringLiteral("unavailable")},
                               {QStringLiteral("remove neverStored"), QStringLiteral("unavailable")},
                               {QStringLiteral("write mcpServerToken replaced"), QStringLiteral("unavailable")},
                               {QStringLiteral("write neverStored new"), QStringLiteral("unavailable")},
                               {QStringLiteral("remove mcpServerToken"), QStringLiteral("unavailable")}};
    // A prompter on a display would wait for someone to type the password:
    // nothing may ask it, so every answer comes at once all the same.
    const QString display = qEnvironmentVariable("DISPLAY");
    const bool canPrompt = !display.isEmpty() && QFile::exists(QStringLiteral("/usr/libexec/gcr-prompter"));
    QStringList displays = {QString()};
    if (canPrompt)
        displays << display;
    for (const QString &shown : std::as_const(displays)) {
        SCOPED_TRACE(shown.isEmpty() ? "no display" : "prompter on the test display");
        for (const Case &c : cases) {
            SCOPED_TRACE(qPrintable(c.probe));
            EXPECT_EQ(inOwnSession(locked, c.probe, shown), c.output);
        }
    }

    EXPECT_EQ(inOwnSession(unlocked, QStringLiteral("read mcpServerToken")), QStringLiteral("success kept-token"));
    EXPECT_EQ(inOwnSession(unlocked, QStringLiteral("read neverStored")), QStringLiteral("notFound"));
    if (!canPrompt)
        GTEST_SKIP() << "the prompter cases need the test display and gnome-keyring's prompter (scripts/test)";
}

TEST_F(LockedKeyring, NoSecretServiceReadsAsUnavailable)
{
    const QString noBus =
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + m_home.filePath(QStringLiteral("none"));
    EXPECT_EQ(inOwnSession(QStringLiteral("export ") + noBus, QStringLiteral("read mcpServerToken")),
              QStringLiteral("unavailable"));
}

} // namespace
