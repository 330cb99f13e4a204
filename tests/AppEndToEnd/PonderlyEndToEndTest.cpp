// The real executable on a display of its own with a window manager and an
// XEmbed system tray: found in the tray, driven with the global hot key
// (xdotool), spoken to through the test audio server's pipe source, and
// checked in the database file it writes. The language model's hub is a
// closed loopback port, so its download fails the whole time.

#include "EndToEndDesktop.h"

#include "Storage/SqliteFile.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString artifacts = QStringLiteral(PONDERLY_BINARY_DIR "/artifacts");

// A loopback port nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

TEST(PonderlyEndToEnd, ASessionSpokenThroughTheTrayAppIsStoredAndASecondLaunchHandsOver)
{
    if (!TestAudioPipe::isAvailable())
        GTEST_SKIP() << "no PulseAudio pipe source (run under scripts/with-test-services)";
    std::unique_ptr<TestAudioPipe> pipe = TestAudioPipe::open();
    ASSERT_TRUE(pipe) << "the test audio pipe could not be opened";
    Microphone microphone(*pipe);

    Desktop desktop;
    const QString down = desktop.start();
    ASSERT_TRUE(down.isEmpty()) << down.toStdString();

    // A fresh HOME; the audio server and the keyring stay those of the test session.
    AppHome home(desktop);
    home.environment.insert(QStringLiteral("PONDERLY_SPEECH_ENGINE"), QStringLiteral("pocketsphinx"));
    home.environment.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));

    RunningApp first(desktop, home.environment);
    ASSERT_TRUE(first.child().isRunning()) << first.child().report().toStdString();
    ASSERT_FALSE(first.waitForTrayIcon().isEmpty()) << "no Ponderly icon in the tray\n"
                                                    << first.child().report().toStdString();

    // A first launch shows the onboarding window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first.visibleWindows(QStringLiteral("Welcome to Ponderly")).isEmpty(); },
                                upDeadline));

    const auto screenshot = [&](const QString &name) {
        const QString popover = first.visiblePopover();
        ASSERT_FALSE(popover.isEmpty()) << "no popover to photograph for " << name.toStdString();
        QDir().mkpath(artifacts);
        const QImage image = desktop.steadyGrab(desktop.geometry(popover));
        ASSERT_FALSE(image.isNull()) << "the popover never stopped changing";
        EXPECT_TRUE(image.save(artifacts + QStringLiteral("/") + name));
    };

    // The speech model is copied into place at start-up; the session can
    // only start once it is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.logged(QStringLiteral("whisper ready")); }, upDeadline))
        << first.log().toStdString();

    ASSERT_TRUE(first.clickIconUntilPopover(true)) << "a click on the icon opens the popover";
    screenshot(QStringLiteral("popover-idle.png"));

    desktop.key(QStringLiteral("ctrl+alt+d"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.logged(QStringLiteral("startSession(mode: silent)")); }, upDeadline))
        << first.log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.logged(QStringLiteral("capture started")); }, upDeadline));
    ASSERT_TRUE(first.clickIconUntilPopover(true));
    screenshot(QStringLiteral("popover-listening.png"));

    // One recording; the microphone goes on with silence after it.
    microphone.say(TestAudioPipe::recording(QStringLiteral("goforward.raw")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.logged(QStringLiteral("segment appended")); }, upDeadline))
        << first.log().toStdString();
    ASSERT_FALSE(microphone.failed());

    desktop.key(QStringLiteral("ctrl+alt+d"));

    ASSERT_TRUE(QFile::exists(home.database()));
    SqliteFile file(home.database());
    QStringList sessions;
    const bool closed = QTest::qWaitFor(
        [&] {
            sessions = file.rows(QStringLiteral("SELECT mode, ended_at IS NOT NULL FROM sessions"));
            return sessions == QStringList{QStringLiteral("silent|1")};
        },
        upDeadline);
    EXPECT_TRUE(closed) << sessions.join(u'\n').toStdString() << "\n" << first.log().toStdString();
    EXPECT_EQ(file.rows(QStringLiteral("SELECT text FROM segments ORDER BY ordinal")),
              QStringList{QStringLiteral("go forward ten meters")})
        << first.log().toStdString();

    // The language model could not be fetched all along, and the
    // application went on regardless.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return first.logged(QStringLiteral("model download attempt 2 after:")); }, upDeadline))
        << first.log().toStdString();
    EXPECT_FALSE(first.logged(QStringLiteral("local model ready")));
    EXPECT_TRUE(first.child().isRunning());

    // A second launch hands over to the first and exits; the first shows
    // its popover.
    ASSERT_TRUE(first.clickIconUntilPopover(false));
    ChildProcess second(QStringLiteral("the second ponderly"), QStringLiteral(PONDERLY_EXECUTABLE), {},
                        home.environment);
    ASSERT_TRUE(second.process().waitForFinished(upDeadline)) << second.report().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.report().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first.visiblePopover().isEmpty(); }, upDeadline))
        << "the first raised its popover";
    EXPECT_TRUE(first.child().isRunning());
    EXPECT_EQ(file.rows(QStringLiteral("SELECT count(*) FROM sessions")), QStringList{QStringLiteral("1")})
        << "the second launch touched no session";
}
