// The real executable on a display of its own with a window manager and an
// XEmbed system tray: found in the tray, driven with the global hot key
// (xdotool), spoken to through the test audio server's pipe source, and
// checked in the database file it writes. The language model's hub is a
// closed loopback port, so its download fails the whole time.

#include "Storage/SqliteFile.h"
#include "support/TestAudioPipe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

namespace {

const QString recordings = QStringLiteral("/usr/share/pocketsphinx/test/data/");
const QString artifacts = QStringLiteral(PONDERLY_BINARY_DIR "/artifacts");

QString output(QProcess &process)
{
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A process that lives as long as the object.
class Child {
public:
    Child(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(program, arguments);
        m_process.waitForStarted(5000);
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    QProcess &process() { return m_process; }
    QString log() const { return QString::fromUtf8(m_output); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Xvfb on a display number it picks itself, with openbox and trayer.
class Desktop {
public:
    bool start()
    {
        m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_xvfb.waitForStarted(5000))
            return false;
        QByteArray number;
        const bool announced = QTest::qWaitFor([&] {
            number += m_xvfb.readAllStandardOutput();
            return number.contains('\n');
        }, 10000);
        if (!announced)
            return false;
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        m_windowManager = std::make_unique<Child>(QStringLiteral("openbox"), QStringList{}, environment);
        // The window manager first, so that it does not take the tray's
        // window over while the test looks for it.
        if (!QTest::qWaitFor([&] { return hasWindowManager(); }, 10000))
            return false;
        m_tray = std::make_unique<Child>(
            QStringLiteral("trayer"),
            QStringList{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                        QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                        QStringLiteral("160"), QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                        QStringLiteral("--height"), QStringLiteral("28")},
            environment);
        // The tray is ready once its window is mapped.
        return QTest::qWaitFor([&] { return !search({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("trayer")}).isEmpty(); },
                               10000);
    }
    ~Desktop()
    {
        m_tray.reset();
        m_windowManager.reset();
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }

    QString xdotool(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xdotool"), arguments);
        process.waitForFinished(10000);
        return output(process);
    }
    QStringList search(const QStringList &arguments) const
    {
        return xdotool(QStringList{QStringLiteral("search")} + arguments).split(u'\n', Qt::SkipEmptyParts);
    }
    QRect geometry(const QString &window) const
    {
        const QStringList values =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(u'\n');
        QHash<QString, int> shell;
        for (const QString &line : values)
            shell.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        return QRect(shell.value(QStringLiteral("X")), shell.value(QStringLiteral("Y")),
                     shell.value(QStringLiteral("WIDTH")), shell.value(QStringLiteral("HEIGHT")));
    }
    void click(const QRect &area) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    }
    // Whether a window manager has announced itself on the root window.
    bool hasWindowManager() const
    {
        xcb_connection_t *connection = xcb_connect(display.toUtf8().constData(), nullptr);
        bool announced = false;
        if (!xcb_connection_has_error(connection)) {
            const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            const char name[] = "_NET_SUPPORTING_WM_CHECK";
            xcb_intern_atom_reply_t *atom =
                xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
            if (atom && atom->atom != XCB_ATOM_NONE) {
                xcb_get_property_reply_t *property = xcb_get_property_reply(
                    connection, xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
                announced = property && xcb_get_property_value_length(property) > 0;
                free(property);
            }
            free(atom);
        }
        xcb_disconnect(connection);
        return announced;
    }

    // The screen's pixels in `area`.
    QImage grab(const QRect &area) const
    {
        xcb_connection_t *connection = xcb_connect(display.toUtf8().constData(), nullptr);
        QImage image;
        if (!xcb_connection_has_error(connection)) {
            const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            xcb_get_image_reply_t *reply = xcb_get_image_reply(
                connection,
                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, qint16(area.x()), qint16(area.y()),
                              quint16(area.width()), quint16(area.height()), ~0u),
                nullptr);
            if (reply && reply->depth == 24) {
                image = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
            }
            free(reply);
        }
        xcb_disconnect(connection);
        return image;
    }

    QString display;
    QProcessEnvironment environment;

private:
    QProcess m_xvfb;
    std::unique_ptr<Child> m_windowManager;
    std::unique_ptr<Child> m_tray;
};

QList<qint16> readRecording(const QString &name)
{
    QFile file(recordings + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QList<qint16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    return samples;
}

// Plays samples into the pipe at the pace of a real microphone.
bool speak(TestAudioPipe &pipe, const QList<qint16> &samples)
{
    const auto began = std::chrono::steady_clock::now();
    for (qsizetype at = 0; at < samples.size(); at += 2048) {
        std::this_thread::sleep_until(began + std::chrono::microseconds(at * 1'000'000 / TestAudioPipe::sampleRate));
        if (!pipe.write(samples.mid(at, 2048)))
            return false;
    }
    return true;
}

// A loopback port nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A first run in a fresh HOME, offline: the hub is a closed port. The audio
// server and the keyring stay those of the test session.
QProcessEnvironment firstRunEnvironment(const Desktop &desktop, const QTemporaryDir &home)
{
    QProcessEnvironment environment = desktop.environment;
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!environment.contains(QStringLiteral("PULSE_SERVER")))
        environment.insert(QStringLiteral("PULSE_SERVER"),
                           QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PONDERLY_SPEECH_ENGINE"), QStringLiteral("pocketsphinx"));
    const QString hub = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    environment.insert(QStringLiteral("HF_ENDPOINT"), hub);
    return environment;
}

} // namespace

TEST(PonderlyEndToEnd, ASessionSpokenThroughTheTrayAppIsStoredAndASecondLaunchHandsOver)
{
    if (!TestAudioPipe::isAvailable())
        GTEST_SKIP() << "no PulseAudio pipe source (run under scripts/with-test-services)";
    std::unique_ptr<TestAudioPipe> pipe = TestAudioPipe::open();
    ASSERT_TRUE(pipe) << "the test audio pipe could not be opened";

    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << "Xvfb, openbox and trayer did not come up";

    QTemporaryDir home;
    const QProcessEnvironment environment = firstRunEnvironment(desktop, home);
    const QString database = home.filePath(QStringLiteral(".local/share/app.ponderly.Ponderly/sessions.sqlite"));

    Child first(QStringLiteral(PONDERLY_EXECUTABLE), {}, environment);
    ASSERT_TRUE(first.isRunning());

    // The tray icon: the application's window inside the tray.
    QStringList trays;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        trays = desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("trayer")});
        return !trays.isEmpty();
    }, 10000));
    QRect trayArea;
    for (const QString &window : trays)
        trayArea = trayArea.united(desktop.geometry(window));
    QString trayIcon;
    const bool docked = QTest::qWaitFor([&] {
        for (const QString &window : desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("ponderly")})) {
            if (trayArea.contains(desktop.geometry(window).center()))
                trayIcon = window;
        }
        return !trayIcon.isEmpty();
    }, 20000);
    ASSERT_TRUE(docked) << "no Ponderly icon in the tray\n" << first.log().toStdString();
    const QRect iconArea = desktop.geometry(trayIcon);

    // A first launch shows the onboarding window.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Welcome to Ponderly$")}).isEmpty();
    }, 10000));

    const auto visiblePopover = [&]() -> QString {
        for (const QString &window : desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("ponderly")})) {
            if (window != trayIcon && desktop.geometry(window).width() == 320)
                return window;
        }
        return {};
    };
    const auto screenshot = [&](const QString &name) {
        const QString popover = visiblePopover();
        ASSERT_FALSE(popover.isEmpty()) << "no popover to photograph for " << name.toStdString();
        QDir().mkpath(artifacts);
        QTest::qWait(300); // one repaint after mapping
        const QImage image = desktop.grab(desktop.geometry(popover));
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(artifacts + QStringLiteral("/") + name));
    };

    // The speech model is copied into place at start-up; the session can
    // only start once it is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.log().contains(QStringLiteral("whisper ready")); }, 60000))
        << first.log().toStdString();

    desktop.click(iconArea);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visiblePopover().isEmpty(); }, 10000)) << "a click on the icon opens the popover";
    screenshot(QStringLiteral("popover-idle.png"));

    desktop.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+alt+d")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.log().contains(QStringLiteral("startSession(mode: silent)")); }, 10000))
        << first.log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.log().contains(QStringLiteral("capture started")); }, 10000));
    if (visiblePopover().isEmpty())
        desktop.click(iconArea);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visiblePopover().isEmpty(); }, 10000));
    screenshot(QStringLiteral("popover-listening.png"));

    // One recording between a second of silence before and 2.5 s after.
    QList<qint16> stream(TestAudioPipe::sampleRate, 0);
    stream << readRecording(QStringLiteral("goforward.raw")) << QList<qint16>(TestAudioPipe::sampleRate * 5 / 2, 0);
    ASSERT_TRUE(speak(*pipe, stream));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.log().contains(QStringLiteral("segment appended")); }, 30000))
        << first.log().toStdString();

    desktop.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+alt+d")});

    ASSERT_TRUE(QFile::exists(database));
    SqliteFile file(database);
    QStringList sessions;
    const bool closed = QTest::qWaitFor([&] {
        sessions = file.rows(QStringLiteral("SELECT mode, ended_at IS NOT NULL FROM sessions"));
        return sessions == QStringList{QStringLiteral("silent|1")};
    }, 30000);
    EXPECT_TRUE(closed) << sessions.join(u'\n').toStdString() << "\n" << first.log().toStdString();
    EXPECT_EQ(file.rows(QStringLiteral("SELECT text FROM segments ORDER BY ordinal")),
              QStringList{QStringLiteral("go forward ten meters")});

    // The language model could not be fetched all along, and the
    // application went on regardless.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.log().contains(QStringLiteral("model download attempt 2 after:")); },
                                20000))
        << first.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("local model ready")));
    EXPECT_TRUE(first.isRunning());

    // A second launch hands over to the first and exits; the first shows
    // its popover.
    if (!visiblePopover().isEmpty())
        desktop.click(iconArea);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visiblePopover().isEmpty(); }, 10000));
    Child second(QStringLiteral(PONDERLY_EXECUTABLE), {}, environment);
    ASSERT_TRUE(second.process().waitForFinished(20000)) << second.log().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !visiblePopover().isEmpty(); }, 10000)) << "the first raised its popover";
    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(file.rows(QStringLiteral("SELECT count(*) FROM sessions")), QStringList{QStringLiteral("1")})
        << "the second launch touched no session";
}

TEST(PonderlyEndToEndQuit, CtrlQEndsTheProcessWithOnboardingOpenAndFreesTheInstance)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << "Xvfb, openbox and trayer did not come up";
    QTemporaryDir home;
    const QProcessEnvironment environment = firstRunEnvironment(desktop, home);
    const QString socket = home.filePath(QStringLiteral("run/app.ponderly.Ponderly.socket"));
    const QString lock = home.filePath(QStringLiteral(".local/share/app.ponderly.Ponderly/ponderly.lock"));

    Child app(QStringLiteral(PONDERLY_EXECUTABLE), {}, environment);
    ASSERT_TRUE(app.isRunning());
    // Offline, onboarding cannot be finished: its window stays, refusing to close.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Welcome to Ponderly$")}).isEmpty();
    }, 20000)) << app.log().toStdString();
    ASSERT_TRUE(QFile::exists(socket) && QFile::exists(lock));

    // A second launch brings the popover up, as a click on the icon would.
    Child second(QStringLiteral(PONDERLY_EXECUTABLE), {}, environment);
    ASSERT_TRUE(second.process().waitForFinished(20000)) << second.log().toStdString();
    const auto popover = [&] {
        for (const QString &window : desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("ponderly")})) {
            if (desktop.geometry(window).width() == 320)
                return window;
        }
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popover().isEmpty(); }, 10000)) << app.log().toStdString();

    QElapsedTimer quitting;
    quitting.start();
    desktop.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(app.process().waitForFinished(20000)) << "Ctrl+Q left the process running\n" << app.log().toStdString();
    // A figure for the notes, not a check: tests assert no times.
    std::cout << "quit to process end: " << quitting.elapsed() << " ms (including xdotool)" << std::endl;
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_FALSE(QFile::exists(socket)) << "the socket is removed";
    EXPECT_FALSE(QFile::exists(lock)) << "the lock is given up";
}
