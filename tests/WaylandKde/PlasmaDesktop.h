#pragma once

// KDE Plasma's own Wayland stack, headless, on a private session bus:
// kwin_wayland --virtual (with kglobalaccel inside it), the
// xdg-desktop-portal frontend and KDE's portal backend. Keys are pressed
// through kwin's fake-input protocol, as a keyboard would press them.

#include "Portal/PortalFixture.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

class PlasmaDesktop {
public:
    static inline const QString kwinPath = QStringLiteral("/usr/bin/kwin_wayland");
    static inline const QString backendPath = QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde");
    static inline const QString socketName = QStringLiteral("wayland-ponderly");

    PlasmaDesktop() = default;
    PlasmaDesktop(const PlasmaDesktop &) = delete;
    PlasmaDesktop &operator=(const PlasmaDesktop &) = delete;
    ~PlasmaDesktop() { stop(); }

    // What is missing for the stack, or empty when it can run here.
    static QString missing()
    {
        QStringList absent;
        for (const QString &path : {kwinPath, backendPath, PortalDesktop::frontendPath})
            if (!QFile::exists(path))
                absent << path;
        if (!QFile::exists(QStringLiteral(PONDERLY_KWIN_FAKE_KEYS)))
            absent << QStringLiteral(PONDERLY_KWIN_FAKE_KEYS);
        return absent.isEmpty() ? QString()
                                : QStringLiteral("KDE Plasma's packages are not installed (scripts/setup): ")
                + absent.join(QStringLiteral(", "));
    }

    void start()
    {
        bus.startBus();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QString runtime = bus.folder.filePath(QStringLiteral("run"));
        const QString home = bus.folder.filePath(QStringLiteral("home"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(home + QStringLiteral("/.config"));
        environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        environment.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));

        // The installed binary carries file capabilities, which a process
        // without them may not execute: a plain copy runs.
        const QString kwin = bus.folder.filePath(QStringLiteral("kwin_wayland"));
        ASSERT_TRUE(QFile::copy(kwinPath, kwin));
        QFile::setPermissions(kwin, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcessEnvironment kwinEnvironment = environment;
        kwinEnvironment.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        compositor.setProcessEnvironment(kwinEnvironment);
        compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        compositor.setStandardOutputFile(QProcess::nullDevice());
        compositor.start(kwin, {QStringLiteral("--virtual"), QStringLiteral("--socket"), socketName,
                                QStringLiteral("--width"), QStringLiteral("1024"), QStringLiteral("--height"),
                                QStringLiteral("768"), QStringLiteral("--no-lockscreen")});
        ASSERT_TRUE(compositor.waitForStarted(20000));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return QFile::exists(runtime + u'/' + socketName) && isOnBus(QStringLiteral("org.kde.kglobalaccel"));
        }, 60000)) << "kwin_wayland listens and its kglobalaccel is on the bus";
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);

        // KDE's portal backend draws its dialogs with Qt: offscreen, none
        // ever shows here.
        QProcessEnvironment backendEnvironment = environment;
        backendEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        backend.setProcessEnvironment(backendEnvironment);
        backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        backend.setStandardOutputFile(QProcess::nullDevice());
        backend.start(backendPath, {});
        ASSERT_TRUE(backend.waitForStarted(20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return isOnBus(QStringLiteral("org.freedesktop.impl.portal.desktop.kde")); },
                                    60000))
            << "KDE's portal backend is on the bus";

        frontend.setProcessEnvironment(environment);
        frontend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        frontend.setStandardOutputFile(QProcess::nullDevice());
        frontend.start(PortalDesktop::frontendPath, {QStringLiteral("--replace")});
        ASSERT_TRUE(frontend.waitForStarted(20000));
        appBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, QStringLiteral("plasma-app")));
        ASSERT_TRUE(appBus->isConnected());
        ASSERT_TRUE(QTest::qWaitFor([&] { return PortalGlobalShortcuts::isOffered(*appBus, 2000); }, 60000))
            << "the frontend offers KDE's global shortcuts";
    }

    void stop()
    {
        appBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("plasma-app"));
        for (QProcess *process : {&frontend, &backend, &compositor}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        bus.stop();
    }

    // Presses the keys (Linux input event codes) together, then lets go.
    bool press(const QList<int> &keys) const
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
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"),
                                                           QStringLiteral("/kglobalaccel"),
                                                           QStringLiteral("org.kde.KGlobalAccel"),
                                                           QStringLiteral("setForeignShortcut"));
        // Component and action, each by name and by friendly name; the
        // component is named after the portal session's token.
        const QStringList actionId{PortalGlobalShortcuts::sessionToken, action, PortalGlobalShortcuts::sessionToken,
                                   description};
        call << actionId << QVariant::fromValue(QList<int>{keys});
        return appBus->call(call, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage;
    }

    bool isOnBus(const QString &name) const
    {
        QDBusConnection probe = QDBusConnection::connectToBus(bus.address, QStringLiteral("plasma-probe"));
        const bool found = probe.isConnected() && probe.interface()->isServiceRegistered(name).value();
        QDBusConnection::disconnectFromBus(QStringLiteral("plasma-probe"));
        return found;
    }

    PortalDesktop bus;
    QProcessEnvironment environment;
    QProcess compositor;
    QProcess backend;
    QProcess frontend;
    std::unique_ptr<QDBusConnection> appBus;
};
