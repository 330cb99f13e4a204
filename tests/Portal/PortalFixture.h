#pragma once

// The real xdg-desktop-portal frontend on a private session bus, with a
// global-shortcuts backend of our own in this process: the desktop part
// that a real session has, under the test's control.

#include "Platform/Portal/PortalGlobalShortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// org.freedesktop.impl.portal.GlobalShortcuts as a desktop would offer it:
// it assigns each shortcut the trigger `assign` gives (the preferred one by
// default) and answers binds with `bindResponse`. Where it binds follows the
// desktops: later ones bind in BindShortcuts; KDE Plasma 5.27 binds only
// what CreateSession names, keeps the user's keys per session token, and
// answers BindShortcuts with what the session already holds after asking
// the desktop to open its shortcut settings.
class FakeShortcutsBackend : public QDBusVirtualObject {
    Q_OBJECT
public:
    static inline const QString busName = QStringLiteral("org.freedesktop.impl.portal.desktop.ponderlytest");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");

    enum class BindsAt { bindShortcuts, createSession };

    explicit FakeShortcutsBackend(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    BindsAt bindsAt = BindsAt::bindShortcuts;
    uint bindResponse = 0;
    int createDelayMs = 0; // how long each CreateSession takes to answer
    std::function<QString(const QString &id, const QString &preferred)> assign =
        [](const QString &, const QString &preferred) { return preferred; };

    QString session; // the last session created
    QList<QStringList> creates; // per CreateSession: the shortcuts it named, as in binds
    QList<QStringList> binds; // per bind: "id|description|preferred trigger"
    QStringList closedSessions;
    QStringList settingsOpened; // per settings window asked for: the session token

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QVariantList arguments = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.impl.portal.Session")
            && message.member() == QLatin1String("Close")) {
            closedSessions << message.path();
            m_bound.remove(message.path());
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != interface)
            return false;
        if (message.member() == QLatin1String("CreateSession") && arguments.size() == 4) {
            // A session nobody closed (its frontend went away) still holds
            // its path, as KDE's backend keeps it: another there is refused.
            if (m_bound.contains(arguments.at(1).value<QDBusObjectPath>().path())) {
                connection.send(message.createReply({uint(2), QVariantMap()}));
                return true;
            }
            session = arguments.at(1).value<QDBusObjectPath>().path();
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.at(3));
            const auto named = qdbus_cast<QList<PortalShortcut>>(options.value(QStringLiteral("shortcuts")));
            creates << described(named);
            m_bound[session] = bindsAt == BindsAt::createSession ? assigned(named) : QList<PortalShortcut>{};
            QVariantMap results;
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(m_bound[session]));
            const QDBusMessage reply = message.createReply({uint(0), results});
            if (createDelayMs <= 0) {
                connection.send(reply);
                return true;
            }
            message.setDelayedReply(true);
            QTimer::singleShot(createDelayMs, [connection, reply] { connection.send(reply); });
            return true;
        }
        if (message.member() == QLatin1String("ListShortcuts") && arguments.size() == 2) {
            QVariantMap results;
            results.insert(QStringLiteral("shortcuts"),
                           QVariant::fromValue(m_bound.value(arguments.at(1).value<QDBusObjectPath>().path())));
            connection.send(message.createReply({uint(0), results}));
            return true;
        }
        if (message.member() == QLatin1String("BindShortcuts") && arguments.size() == 5) {
            const QString bindSession = arguments.at(1).value<QDBusObjectPath>().path();
            const auto shortcuts = qdbus_cast<QList<PortalShortcut>>(arguments.at(2));
            binds << described(shortcuts);
            if (bindsAt == BindsAt::createSession)
                settingsOpened << tokenOf(bindSession);
            else if (bindResponse == 0)
                m_bound[bindSession] = assigned(shortcuts);
            QVariantMap results;
            if (bindResponse == 0)
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(m_bound.value(bindSession)));
            connection.send(message.createReply({bindResponse, results}));
            return true;
        }
        return false;
    }

    QString introspect(const QString &) const override { return {}; }

    void activate(const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        m_bus.send(signal);
    }

    // The user gives the shortcut another key in the desktop's settings.
    void changeTrigger(const QString &id, const QString &trigger)
    {
        m_kept[tokenOf(session)][id] = trigger;
        for (PortalShortcut &shortcut : m_bound[session]) {
            if (shortcut.id == id)
                shortcut.properties.insert(QStringLiteral("trigger_description"), trigger);
        }
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), QString());
        properties.insert(QStringLiteral("trigger_description"), trigger);
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("ShortcutsChanged"));
        signal << QVariant::fromValue(QDBusObjectPath(session))
               << QVariant::fromValue(QList<PortalShortcut>{{id, properties}});
        m_bus.send(signal);
    }

private:
    static QString tokenOf(const QString &sessionPath) { return sessionPath.section(u'/', -1); }

    static QStringList described(const QList<PortalShortcut> &shortcuts)
    {
        QStringList lines;
        for (const PortalShortcut &shortcut : shortcuts)
            lines << shortcut.id + u'|' + shortcut.properties.value(QStringLiteral("description")).toString() + u'|'
                         + shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
        lines.sort();
        return lines;
    }

    // The shortcuts with the keys the desktop gives them; where it keeps
    // keys per token, a key it holds for the token wins over the preferred one.
    QList<PortalShortcut> assigned(const QList<PortalShortcut> &shortcuts)
    {
        QHash<QString, QString> *kept = bindsAt == BindsAt::createSession ? &m_kept[tokenOf(session)] : nullptr;
        QList<PortalShortcut> result;
        for (const PortalShortcut &shortcut : shortcuts) {
            const QString preferred = shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
            QString trigger = kept && kept->contains(shortcut.id) ? kept->value(shortcut.id)
                                                                  : assign(shortcut.id, preferred);
            if (kept)
                kept->insert(shortcut.id, trigger);
            QVariantMap properties = shortcut.properties;
            properties.insert(QStringLiteral("trigger_description"), trigger);
            result.append({shortcut.id, properties});
        }
        return result;
    }

    QDBusConnection m_bus;
    QHash<QString, QList<PortalShortcut>> m_bound; // session path → what it holds
    QHash<QString, QHash<QString, QString>> m_kept; // token → shortcut → key
};

// The bus, the frontend and the backend; start() them, check
// HasFatalFailure(), and the destructor takes them down.
class PortalDesktop {
public:
    PortalDesktop() = default;
    PortalDesktop(const PortalDesktop &) = delete;
    PortalDesktop &operator=(const PortalDesktop &) = delete;
    ~PortalDesktop() { stop(); }

    void start()
    {
        ASSERT_TRUE(QFile::exists(frontendPath)) << "xdg-desktop-portal is installed (scripts/setup)";
        startBus();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // 1.16 looks in XDG_DESKTOP_PORTAL_DIR and picks by UseIn against
        // XDG_CURRENT_DESKTOP; later versions read portals.conf.
        write(QStringLiteral("portals/ponderlytest.portal"),
              "[portal]\nDBusName=" + busName().toUtf8()
                  + "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=ponderlytest\n");
        write(QStringLiteral("config/xdg-desktop-portal/portals.conf"),
              "[preferred]\ndefault=ponderlytest\norg.freedesktop.impl.portal.GlobalShortcuts=ponderlytest\n");

        backendBus =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("backend")));
        ASSERT_TRUE(backendBus->isConnected());
        backend = std::make_unique<FakeShortcutsBackend>(*backendBus);
        ASSERT_TRUE(
            backendBus->registerVirtualObject(FakeShortcutsBackend::path, backend.get(), QDBusConnection::SubPath));
        ASSERT_TRUE(backendBus->registerService(FakeShortcutsBackend::busName));

        startFrontend();
        appBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("app")));
        ASSERT_TRUE(appBus->isConnected());
        ASSERT_TRUE(QTest::qWaitFor([&] { return PortalGlobalShortcuts::isOffered(*appBus, 1000); }, 20000))
            << "the frontend offers global shortcuts";
    }

    // A private bus alone; `address` names it. Where it `activates`, it
    // starts the session's services on demand, with `environment`. A bus of
    // `type` "system" stands in for the machine's.
    void startBus(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                  bool activates = false, const QByteArray &type = "session")
    {
        PortalGlobalShortcuts::registerDBusTypes();
        ASSERT_TRUE(folder.isValid());
        write(QStringLiteral("bus.conf"),
              QByteArray(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>@TYPE@</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  @SERVICEDIRS@
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                  .replace("@TYPE@", type)
                  .replace("@SERVICEDIRS@", activates ? "<standard_session_servicedirs/>" : ""));
        bus.setProcessEnvironment(environment);
        bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + folder.filePath(QStringLiteral("bus.conf")),
                   QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 10000)) << "the bus prints its address";
        address = QString::fromUtf8(bus.readLine()).trimmed();
    }

    void stop()
    {
        stopFrontend();
        if (backendBus)
            backendBus->unregisterObject(FakeShortcutsBackend::path);
        backend.reset();
        appBus.reset();
        backendBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("backend"));
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }

    void startFrontend()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), folder.filePath(QStringLiteral("portals")));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ponderlytest"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        frontend.setProcessEnvironment(environment);
        frontend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        frontend.start(frontendPath, {QStringLiteral("--replace")});
        ASSERT_TRUE(frontend.waitForStarted(10000));
    }

    void stopFrontend()
    {
        if (frontend.state() == QProcess::NotRunning)
            return;
        frontend.kill();
        frontend.waitForFinished(5000);
    }

    static QString busName() { return FakeShortcutsBackend::busName; }

private:
    void write(const QString &name, const QByteArray &content)
    {
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

public:
    static inline const QString frontendPath = QStringLiteral("/usr/libexec/xdg-desktop-portal");
    QTemporaryDir folder;
    QProcess bus;
    QProcess frontend;
    QString address;
    std::unique_ptr<QDBusConnection> backendBus;
    std::unique_ptr<QDBusConnection> appBus;
    std::unique_ptr<FakeShortcutsBackend> backend;
};
