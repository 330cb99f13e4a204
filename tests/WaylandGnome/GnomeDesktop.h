#pragma once

// GNOME 43's own Wayland stack, headless: gnome-shell --headless --wayland
// (with Xwayland when asked) on a private session bus (which starts dconf,
// the accessibility bus and the desktop portal on demand) and a private
// system bus, and gsd-media-keys, which runs the commands of the custom
// keyboard shortcuts. Keys are pressed through Mutter's RemoteDesktop D-Bus
// API, as a keyboard would press them; the screen is read through the
// shell's screenshot interface.

#include "Portal/PortalFixture.h"
#include "Wayland/WaylandDesktop.h"

#include <QDBusMetaType>

class GnomeDesktop : public WaylandDesktop {
public:
    static inline const QString shellPath = QStringLiteral("/usr/bin/gnome-shell");
    static inline const QString mediaKeysPath = QStringLiteral("/usr/libexec/gsd-media-keys");
    static inline const QString installedPortals = QStringLiteral("/usr/share/xdg-desktop-portal/portals");

    struct Options {
        // Xwayland takes X11 clients (xwaylandDisplay()).
        bool xwayland = false;
        // The portal backends the frontend finds: GNOME's own, as on a stock
        // GNOME 43, or every one installed (KDE's among them).
        bool everyPortalBackend = false;
        // The AppIndicator extension on: tray icons in the top bar.
        bool appIndicator = false;
    };

    static inline const QString appIndicatorPath =
        QStringLiteral("/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com");

    GnomeDesktop() = default;
    ~GnomeDesktop() override { stop(); }

    static QString missing() { return WaylandDesktop::missing(QStringLiteral("GNOME"), {shellPath, mediaKeysPath}); }

    void start() { start(Options()); }
    void start(const Options &options)
    {
        prepareSession(QStringLiteral("GNOME"));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
        environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"),
                           options.everyPortalBackend ? installedPortals : gnomePortals());

        // The services the session bus starts (dconf among them) live in
        // these folders too, never in the real home.
        systemBus.startBus(environment, false, "system");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus.address);
        sessionBus.startBus(environment, true);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus.address);
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(sessionBus.address, QStringLiteral("gnome-test")));
        ASSERT_TRUE(bus->isConnected());

        if (options.appIndicator) {
            QProcess gsettings;
            gsettings.setProcessEnvironment(environment);
            gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.shell"),
                                                          QStringLiteral("enabled-extensions"),
                                                          QStringLiteral("['ubuntu-appindicators@ubuntu.com']")});
            ASSERT_TRUE(gsettings.waitForFinished(30000) && gsettings.exitCode() == 0)
                << gsettings.readAllStandardError().toStdString();
        }

        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--wayland"),
                              QStringLiteral("--wayland-display=") + socketName, QStringLiteral("--virtual-monitor"),
                              QStringLiteral("1024x768")};
        if (!options.xwayland)
            arguments << QStringLiteral("--no-x11");
        startProcess(compositor, shellPath, arguments, environment, QStringLiteral("gnome-shell.log"));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return compositorListens()
                       && bus->interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop")).value()
                       && (!options.xwayland || !xwaylandDisplay().isEmpty());
            },
            120000))
            << "gnome-shell listens and offers RemoteDesktop; its log: " << shellLog().toStdString();
        // What a session's manager tells the bus once the compositor is up,
        // so that the services it starts reach the compositor.
        QMap<QString, QString> display{{QStringLiteral("WAYLAND_DISPLAY"), socketName}};
        if (options.xwayland) {
            display.insert(QStringLiteral("DISPLAY"), xwaylandDisplay());
            if (const QString authority = xwaylandAuthority(); !authority.isEmpty())
                display.insert(QStringLiteral("XAUTHORITY"), authority);
        }
        for (auto variable = display.cbegin(); variable != display.cend(); ++variable)
            environment.insert(variable.key(), variable.value());
        QDBusMessage update = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
        qDBusRegisterMetaType<QMap<QString, QString>>();
        update << QVariant::fromValue(display);
        ASSERT_EQ(bus->call(update, QDBus::Block, 20000).type(), QDBusMessage::ReplyMessage);

        QProcessEnvironment mediaKeysEnvironment = environment;
        mediaKeysEnvironment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        startProcess(mediaKeys, mediaKeysPath, {}, mediaKeysEnvironment, QStringLiteral("gsd-media-keys.log"));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return bus->interface()
                    ->isServiceRegistered(QStringLiteral("org.gnome.SettingsDaemon.MediaKeys"))
                    .value();
            },
            60000))
            << "gsd-media-keys is on the bus";
    }

    void stop()
    {
        endKeyboard();
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("gnome-test"));
        stopAll({&mediaKeys, &compositor});
        sessionBus.stop();
        systemBus.stop();
    }

    QString shellLog() const
    {
        QFile log(folder.filePath(QStringLiteral("gnome-shell.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(4000)) : QString();
    }

    // Through a RemoteDesktop session that lives as long as this connection.
    bool press(const QList<int> &keys) override
    {
        if (!keyboardSession())
            return false;
        for (const int key : keys) {
            if (!sessionCall(QStringLiteral("NotifyKeyboardKeycode"), {uint(key), true}))
                return false;
        }
        for (auto key = keys.crbegin(); key != keys.crend(); ++key) {
            if (!sessionCall(QStringLiteral("NotifyKeyboardKeycode"), {uint(*key), false}))
                return false;
        }
        return true;
    }

    // A click of the left button at `point` on a screen of `size`. Without
    // a screencast the pointer moves only by steps: first into the bottom
    // left corner, where it stops (the top left one opens the overview),
    // then on to the point.
    bool click(const QPoint &point, const QSize &size)
    {
        constexpr int leftButton = 0x110;
        return keyboardSession() && sessionCall(QStringLiteral("NotifyPointerMotionRelative"), {-100000.0, 100000.0})
               && sessionCall(QStringLiteral("NotifyPointerMotionRelative"),
                              {double(point.x()), double(point.y() - (size.height() - 1))})
               && sessionCall(QStringLiteral("NotifyPointerButton"), {leftButton, true})
               && sessionCall(QStringLiteral("NotifyPointerButton"), {leftButton, false});
    }

    // The whole screen through the shell's own interface, which answers
    // only the desktop's screenshot tool: this connection takes its name.
    QImage screenshot() override
    {
        const QString tool = QStringLiteral("org.gnome.Screenshot");
        if (bus->interface()->serviceOwner(tool).value() != bus->baseService() && !bus->registerService(tool))
            return {};
        const QString path = folder.filePath(QStringLiteral("screen.png"));
        QFile::remove(path);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
        call << false << false << path;
        const QDBusMessage reply = bus->call(call, QDBus::Block, 20000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("bs")
            || !reply.arguments().constFirst().toBool())
            return {};
        return QImage(reply.arguments().constLast().toString());
    }

    QString sessionBusAddress() const override { return sessionBus.address; }

    PortalDesktop systemBus;
    PortalDesktop sessionBus;
    QProcess mediaKeys;
    std::unique_ptr<QDBusConnection> bus;

private:
    // The installed portal backends a stock GNOME 43 session has: those
    // meant for GNOME.
    QString gnomePortals() const
    {
        const QString portals = folder.filePath(QStringLiteral("gnome-portals"));
        QDir().mkpath(portals);
        for (const QFileInfo &file : QDir(installedPortals).entryInfoList({QStringLiteral("*.portal")}, QDir::Files)) {
            QFile portal(file.filePath());
            if (portal.open(QIODevice::ReadOnly) && portal.readAll().toLower().contains("usein=gnome"))
                QFile::copy(file.filePath(), portals + u'/' + file.fileName());
        }
        return portals;
    }

    // The RemoteDesktop session keys and the pointer go through.
    bool keyboardSession()
    {
        if (!m_keyboard.isEmpty())
            return true;
        const QString rd = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
        const QDBusMessage created =
            bus->call(QDBusMessage::createMethodCall(rd, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), rd,
                                                     QStringLiteral("CreateSession")),
                      QDBus::Block, 30000);
        if (created.type() != QDBusMessage::ReplyMessage || created.signature() != QLatin1String("o"))
            return false;
        m_keyboard = created.arguments().first().value<QDBusObjectPath>().path();
        return sessionCall(QStringLiteral("Start"), {});
    }

    bool sessionCall(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), m_keyboard,
                                                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                                           method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus->call(call, QDBus::Block, 30000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    void endKeyboard()
    {
        if (!m_keyboard.isEmpty() && bus)
            sessionCall(QStringLiteral("Stop"), {});
        m_keyboard.clear();
    }

    QString m_keyboard;
};
