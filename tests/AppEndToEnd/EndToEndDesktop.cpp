/*
 * Runs a private X display for the end-to-end tests and drives the application on it from outside.
 * Desktop starts Xvfb, then openbox, then the tray, each only once the one before is usable, and
 * stops them in reverse order. Its queries go through xdotool, or through a fresh xcb connection
 * for each look. AppHome builds the application's environment on that display with a temporary
 * home folder. RunningApp finds the application's tray icon inside the tray's windows and clicks
 * it; Microphone feeds queued recordings, with silence between them, into the test audio pipe from
 * its own thread.
 */
#include "EndToEndDesktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>

#include <chrono>
#include <poll.h>

namespace {

// Samples per write: 128 ms, the pace of a real microphone's buffers.
constexpr qsizetype chunk = 2048;

} // namespace

// Clients go down before the X server they are connected to: the tray first, then openbox, then
// Xvfb.
Desktop::~Desktop()
{
    m_tray.stop();
    m_windowManager.reset();
    m_server.reset();
}

QString Desktop::start()
{
    // Xvfb prints the display number it took on descriptor 1 once it accepts
    // clients; its other output goes to the same channel. Without -noreset
    // an X server resets whenever its last client leaves, and refuses
    // clients while it does: every look at the display from here (a
    // connection opened and closed) would reset it while openbox or trayer
    // were still on their way to connecting, and they would fail to open it.
    m_server = std::make_unique<ChildProcess>(QStringLiteral("Xvfb"), QStringLiteral("Xvfb"),
                                              QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                          QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                                          QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                              QProcessEnvironment::systemEnvironment());
    QString number;
    // A line counts only once its newline has also been logged, so a number still being written is
    // not taken: "9" logged so far of an eventual "99" is skipped until "99\n" appears.
    const auto announced = [&] {
        const QString log = m_server->log();
        for (const QString &line : log.split(u'\n')) {
            bool isNumber = false;
            line.trimmed().toInt(&isNumber);
            // A number and its line end: the whole announcement.
            if (isNumber && log.contains(line + QLatin1Char('\n'))) {
                number = line.trimmed();
                return true;
            }
        }
        return false;
    };
    // The wait also ends when Xvfb exits; in that case nothing was announced, `number` stays
    // empty, and Xvfb's report is returned.
    if (!QTest::qWaitFor([&] { return announced() || !m_server->isRunning(); }, upDeadline) || number.isEmpty())
        return QStringLiteral("Xvfb announced no display\n") + m_server->report();

    display = QStringLiteral(":") + number;
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    // Checked again after the wait, because the wait may have ended only because the server
    // exited.
    if (!QTest::qWaitFor([&] { return acceptsClients() || !m_server->isRunning(); }, upDeadline) || !acceptsClients())
        return QStringLiteral("Xvfb announced %1 but takes no clients there\n").arg(display) + m_server->report();
    // The window manager first, so that it does not take the tray's window
    // over while the tests look for it.
    m_windowManager = std::make_unique<ChildProcess>(QStringLiteral("openbox"), QStringLiteral("openbox"),
                                                     QStringList{}, environment);
    if (!QTest::qWaitFor([&] { return hasWindowManager() || !m_windowManager->isRunning(); }, upDeadline)
        || !hasWindowManager())
        return QStringLiteral("openbox did not take display %1\n").arg(display) + m_windowManager->report()
               + QLatin1Char('\n') + m_server->report();

    // The tray gets a third of the deadline, 20000 ms.
    if (const QString failure = m_tray.start(environment, upDeadline / 3); !failure.isEmpty())
        return QStringLiteral("trayer mapped no window on %1\n").arg(display) + failure + m_windowManager->report()
               + QLatin1Char('\n') + m_server->report();
    return {};
}

QString Desktop::xdotool(const QStringList &arguments) const
{
    return XEmbedTray::xdotool(environment, arguments, nullptr, upDeadline);
}

QStringList Desktop::search(const QStringList &arguments) const
{
    // Each output line is one window id; empty lines are dropped, so no match gives an empty list.
    return xdotool(QStringList{QStringLiteral("search")} + arguments).split(u'\n', Qt::SkipEmptyParts);
}

QRect Desktop::geometry(const QString &window) const
{
    // `--shell` prints KEY=value lines, for example "X=10" becomes shell["X"] = 10. Keys that are
    // missing read as 0, so output without them yields an empty rectangle at 0,0.
    const QStringList values =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(u'\n');
    QHash<QString, int> shell;
    for (const QString &line : values)
        shell.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
    return QRect(shell.value(QStringLiteral("X")), shell.value(QStringLiteral("Y")),
                 shell.value(QStringLiteral("WIDTH")), shell.value(QStringLiteral("HEIGHT")));
}

void Desktop::click(const QRect &area) const
{
    // Clicks the centre: for area (100,0,24,24) Qt's center() is (111,11), because right() is left
    // + width − 1 = 123.
    xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

void Desktop::key(const QString &keys) const
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool Desktop::acceptsClients() const
{
    // xcb_connect returns a connection flagged with an error rather than null on failure, so
    // disconnecting is needed on both paths.
    xcb_connection_t *connection = xcb_connect(display.toUtf8().constData(), nullptr);
    const bool connected = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return connected;
}

bool Desktop::hasWindowManager() const
{
    xcb_connection_t *connection = xcb_connect(display.toUtf8().constData(), nullptr);
    bool announced = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        // only_if_exists is 1, so the atom comes back as NONE when no client has ever interned the
        // name, and no window manager has announced itself.
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            // Reads at most one window id from the root window's property; any value at all counts
            // as a window manager present.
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

QImage Desktop::grab(const QRect &area) const
{
    xcb_connection_t *connection = xcb_connect(display.toUtf8().constData(), nullptr);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_get_image_reply_t *reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, qint16(area.x()),
                                              qint16(area.y()), quint16(area.width()), quint16(area.height()), ~0u),
                                nullptr);
        // Only a depth-24 Z-pixmap is read, as 32-bit RGB32 pixels; copy() is needed because the
        // reply's buffer is freed just below.
        if (reply && reply->depth == 24)
            image = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
        free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

QImage Desktop::steadyGrab(const QRect &area) const
{
    QImage last;
    QElapsedTimer unchanged;
    unchanged.start();
    // Each poll grabs again. A failed or changed grab restarts the timer, so the result is an
    // image that stayed identical for 200 ms.
    const bool steady = QTest::qWaitFor(
        [&] {
            const QImage now = grab(area);
            if (now.isNull() || now != last) {
                last = now;
                unchanged.restart();
            }
            return !last.isNull() && unchanged.elapsed() >= 200;
        },
        upDeadline);
    return steady ? last : QImage();
}

AppHome::AppHome(const Desktop &desktop)
    : environment(desktop.environment)
{
    const QString runtime = m_home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!environment.contains(QStringLiteral("PULSE_SERVER")))
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:")
                                                               + qEnvironmentVariable("XDG_RUNTIME_DIR")
                                                               + QStringLiteral("/pulse/native"));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
}

QString AppHome::database() const
{
    return m_home.filePath(QStringLiteral(".local/share/app.ponderly.Ponderly/sessions.sqlite"));
}

QString AppHome::preferences() const
{
    return m_home.filePath(QStringLiteral(".config/app.ponderly.Ponderly/preferences.json"));
}

RunningApp::RunningApp(Desktop &desktop, const QProcessEnvironment &environment)
    : m_desktop(desktop)
    , m_child(QStringLiteral("ponderly"), QStringLiteral(PONDERLY_EXECUTABLE), {}, environment)
{
}

QString RunningApp::waitForTrayIcon()
{
    QRect trayArea;
    // The tray's area is the union of its visible windows; with none, the area is empty and no
    // icon can be found in it.
    for (const QString &window :
         m_desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("trayer")}))
        trayArea = trayArea.united(m_desktop.geometry(window));
    const bool docked = QTest::qWaitFor(
        [&] {
            for (const QString &window : m_desktop.search(
                     {QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("ponderly")})) {
                // The icon is the application's window whose centre lies in the tray; when several
                // do, the last one listed wins.
                if (trayArea.contains(m_desktop.geometry(window).center()))
                    m_trayIcon = window;
            }
            return !m_trayIcon.isEmpty() || !m_child.isRunning();
        },
        upDeadline);
    if (!docked || m_trayIcon.isEmpty())
        return {};
    // The tray moves a new icon into its place after docking it: a click
    // where it first showed could miss it.
    QElapsedTimer unchanged;
    unchanged.start();
    // Settled once the geometry has been non-empty and unchanged for 500 ms.
    const bool settled = QTest::qWaitFor(
        [&] {
            const QRect now = m_desktop.geometry(m_trayIcon);
            if (now != m_iconArea) {
                m_iconArea = now;
                unchanged.restart();
            }
            return !m_iconArea.isEmpty() && unchanged.elapsed() >= 500;
        },
        upDeadline);
    return settled ? m_trayIcon : QString();
}

bool RunningApp::clickIconUntilPopover(bool shown)
{
    QElapsedTimer sinceClick;
    return QTest::qWaitFor(
        [&] {
            // Done as soon as the popover's visibility matches `shown`. The first poll clicks at
            // once because the timer is not yet valid; later clicks come at most every 5000 ms.
            if (visiblePopover().isEmpty() != shown)
                return true;
            if (!sinceClick.isValid() || sinceClick.elapsed() >= 5000) {
                m_desktop.click(m_iconArea);
                sinceClick.start();
            }
            return false;
        },
        upDeadline);
}

QString RunningApp::visiblePopover() const
{
    for (const QString &window :
         m_desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("ponderly")})) {
        // The popover is told apart by its width of 320 among the application's other visible
        // windows.
        if (window != m_trayIcon && m_desktop.geometry(window).width() == 320)
            return window;
    }
    return {};
}

QStringList RunningApp::visibleWindows(const QString &title) const
{
    // Anchored and escaped, so the title must match the whole window name literally: "Welcome to
    // Ponderly" does not match "Welcome to Ponderly 2".
    return m_desktop.search({QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
}

Microphone::Microphone(TestAudioPipe &pipe)
    : m_pipe(pipe)
    , m_thread([this] { run(); })
{
}

Microphone::~Microphone()
{
    // run() checks the flag at least every 100 ms while waiting on the pipe, so join returns soon
    // after.
    m_stop = true;
    m_thread.join();
}

void Microphone::say(const QList<qint16> &samples)
{
    QMutexLocker lock(&m_lock);
    // Appended under the lock that run() takes when it picks the next recording.
    m_queue.append(samples);
}

void Microphone::run()
{
    auto began = std::chrono::steady_clock::now();
    qint64 written = 0;
    QList<qint16> playing;
    qsizetype at = 0;
    while (!m_stop) {
        // A recording counts as said once all of it has been written; then the next queued one, if
        // any, is taken, and otherwise silence follows.
        if (at >= playing.size()) {
            if (!playing.isEmpty())
                ++m_said;
            playing.clear();
            at = 0;
            QMutexLocker lock(&m_lock);
            if (!m_queue.isEmpty())
                playing = m_queue.takeFirst();
        }
        // The last chunk is padded with zeros: a 5000-sample recording goes out as 2048, 2048,
        // then 904 samples plus 1144 zeros.
        QList<qint16> next = playing.mid(at, chunk);
        at += next.size();
        if (next.size() < chunk)
            next.append(QList<qint16>(chunk - next.size(), 0));
        // Paced by the samples written so far, so late wake-ups do not add up;
        // after a wait for the server (below) the pace starts anew rather than
        // catching up in a burst.
        const auto due = [&] {
            // The deadline comes from the samples written so far: per `chunk`'s pace, two chunks
            // (4096 samples) put the next write 256 ms after `began`.
            return began + std::chrono::microseconds(written * 1'000'000 / TestAudioPipe::sampleRate);
        };
        // More than one second behind, for example after a long wait on a full pipe, moves `began`
        // forward instead of writing the backlog at once.
        if (std::chrono::steady_clock::now() - due() > std::chrono::seconds(1))
            began += std::chrono::steady_clock::now() - due();
        std::this_thread::sleep_until(due());
        // The audio server reads only while something records: until then a
        // full pipe waits, and a stop must not wait behind it. A chunk is one
        // page, so a pipe that has room for it takes it whole.
        pollfd room{m_pipe.handle(), POLLOUT, 0};
        while (!m_stop && ::poll(&room, 1, 100) == 0) {}
        if (m_stop)
            return;
        // A failed write ends the thread and sets `failed`; from then on nothing more is written.
        if (!m_pipe.write(next)) {
            m_failed = true;
            return;
        }
        written += next.size();
    }
}
