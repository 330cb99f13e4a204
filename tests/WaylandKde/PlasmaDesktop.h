#pragma once

// KDE Plasma's own Wayland stack, headless, on a private session bus:
// kwin_wayland --virtual (with kglobalaccel inside it, and Xwayland when
// asked), the xdg-desktop-portal frontend and KDE's portal backend. Keys are
// pressed through kwin's fake-input protocol, as a keyboard would press
// them; the screen is read through kwin's screenshot interface.

#include "Portal/PortalFixture.h"
#include "Wayland/WaylandDesktop.h"

#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>

#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

class PlasmaDesktop : public WaylandDesktop {
public:
    static inline const QString kwinPath = QStringLiteral("/usr/bin/kwin_wayland");
    static inline const QString backendPath =
        QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde");
    static inline const QString backendName = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");

    PlasmaDesktop() = default;
    ~PlasmaDesktop() override { stop(); }

    static QString missing()
    {
        return WaylandDesktop::missing(
            QStringLiteral("KDE Plasma"),
            {kwinPath, backendPath, PortalDesktop::frontendPath, QStringLiteral(PONDERLY_KWIN_FAKE_KEYS)});
    }

    // With `xwayland`, kwin also takes X11 clients (xwaylandDisplay()).
    void start(bool xwayland = false)
    {
        bus.startBus();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        prepareSession(QStringLiteral("KDE"));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        environment.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));

        // The installed binary carries file capabilities, which a process
        // without them may not execute: a plain copy runs.
        const QString kwin = folder.filePath(QStringLiteral("kwin_wayland"));
        ASSERT_TRUE(QFile::copy(kwinPath, kwin));
        QFile::setPermissions(kwin, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcessEnvironment kwinEnvironment = environment;
        kwinEnvironment.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        kwinEnvironment.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        QStringList arguments{QStringLiteral("--virtual"), QStringLiteral("--socket"),       socketName,
                              QStringLiteral("--width"),   QStringLiteral("1024"),           QStringLiteral("--height"),
                              QStringLiteral("768"),       QStringLiteral("--no-lockscreen")};
        if (xwayland)
            arguments << QStringLiteral("--xwayland");
        startProcess(compositor, kwin, arguments, kwinEnvironment);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return compositorListens() && isOnBus(bus.address, QStringLiteral("org.kde.kglobalaccel"))
                       && (!xwayland || !xwaylandDisplay().isEmpty());
            },
            60000))
            << "kwin_wayland listens and its kglobalaccel is on the bus";
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);

        startBackend();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        startProcess(frontend, PortalDesktop::frontendPath, {QStringLiteral("--replace")}, environment);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        appBus =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, QStringLiteral("plasma-app")));
        ASSERT_TRUE(appBus->isConnected());
        ASSERT_TRUE(QTest::qWaitFor([&] { return PortalGlobalShortcuts::isOffered(*appBus, 2000); }, 60000))
            << "the frontend offers KDE's global shortcuts";
    }

    // The portal frontend ends, as in a crash or an update, and is started
    // again; KDE's backend and kglobalaccel keep running.
    void stopPortal()
    {
        stopAll({&frontend});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !isOnBus(bus.address, QStringLiteral("org.freedesktop.portal.Desktop")); }, 20000));
    }
    void startPortal()
    {
        startProcess(frontend, PortalDesktop::frontendPath, {QStringLiteral("--replace")}, environment);
    }

    // KDE's portal backend alone ends, as in a crash or an update, and is
    // started again; the frontend and kglobalaccel keep running.
    void stopBackend()
    {
        stopAll({&backend});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !isOnBus(bus.address, backendName); }, 20000));
    }
    void startBackend()
    {
        // It draws its dialogs with Qt: offscreen, none ever shows here.
        QProcessEnvironment backendEnvironment = environment;
        backendEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        startProcess(backend, backendPath, {}, backendEnvironment);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(QTest::qWaitFor([&] { return isOnBus(bus.address, backendName); }, 60000))
            << "KDE's portal backend is on the bus";
    }

    void stop()
    {
        appBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("plasma-app"));
        stopAll({&frontend, &backend, &compositor});
        bus.stop();
    }

    // Presses the keys (Linux input event codes) together, then lets go.
    bool press(const QList<int> &keys) override
    {
        QStringList arguments;
        for (const int key : keys)
            arguments << QString::number(key);
        QProcess client;
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(QStringLiteral(PONDERLY_KWIN_FAKE_KEYS), arguments);
        return QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000)
               && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    }

    // Gives an action of ours another key in kglobalaccel, as the desktop's
    // shortcut settings do: `keys` is Qt's key combination, as an int.
    bool setKey(const QString &action, const QString &description, int keys) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
            QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("setForeignShortcut"));
        // Component and action, each by name and by friendly name; the
        // component is named after the portal session's token.
        const QStringList actionId{PortalGlobalShortcuts::sessionToken, action, PortalGlobalShortcuts::sessionToken,
                                   description};
        call << actionId << QVariant::fromValue(QList<int>{keys});
        return appBus->call(call, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage;
    }

    // The whole screen, as kwin's screenshot interface hands it over: raw
    // pixels written into a pipe, described by the reply.
    QImage screenshot() override
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        // The call holds a copy of the pipe's end until it is answered: only
        // then can the pixels that follow end.
        std::optional<QDBusPendingCall> pending = [&] {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureActiveScreen"));
            call << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
            return appBus->asyncCall(call, 20000);
        }();
        ::close(ends[1]);
        QDBusMessage reply;
        QByteArray pixels;
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (pending && pending->isFinished()) {
                reply = pending->reply();
                pending.reset();
            }
            pollfd readable{ends[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) < 0)
                break;
            if (!(readable.revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[65536];
            const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            pixels.append(chunk, got);
        }
        ::close(ends[0]);
        if (pending) {
            pending->waitForFinished();
            reply = pending->reply();
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{sv}"))
            return {};
        const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        const int width = results.value(QStringLiteral("width")).toInt();
        const int height = results.value(QStringLiteral("height")).toInt();
        const int stride = results.value(QStringLiteral("stride")).toInt();
        const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
        if (results.value(QStringLiteral("type")).toString() != QLatin1String("raw") || width <= 0 || height <= 0
            || stride < width || pixels.size() < qsizetype(stride) * height)
            return {};
        return QImage(reinterpret_cast<const uchar *>(pixels.constData()), width, height, stride, format).copy();
    }

    QString sessionBusAddress() const override { return bus.address; }

    PortalDesktop bus;
    QProcess backend;
    QProcess frontend;
    std::unique_ptr<QDBusConnection> appBus;
};
