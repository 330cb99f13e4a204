// Whatever owns the portal's name on the session bus is outside input: a
// portal of our own on a private bus answers with values of the wrong types.

#include "PortalFixture.h"

#include "Core/Log.h"
#include "Hotkeys/HotkeyManager.h"
#include "SystemComponents.h"
#include "support/LogLines.h"

#include <QDBusMetaType>

// An element of a list typed a(ss), where a(sa{sv}) belongs.
struct TextPair {
    QString first;
    QString second;
};

// Writes the pair as one D-Bus structure of two strings, so a TextPairs list marshals with the
// signature a(ss).
QDBusArgument &operator<<(QDBusArgument &argument, const TextPair &pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}

// Reading counterpart; qDBusRegisterMetaType needs both operators, even though only the writing
// side is used here.
const QDBusArgument &operator>>(const QDBusArgument &argument, TextPair &pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

using TextPairs = QList<TextPair>;
// Lets QVariant hold a TextPair. SetUp registers TextPair and TextPairs with D-Bus before any
// answer uses them.
Q_DECLARE_METATYPE(TextPair)

namespace {

// org.freedesktop.portal.GlobalShortcuts itself, answering every request at
// once; `response` may put anything into an answer.
class RoguePortal : public QDBusVirtualObject {
public:
    // The service name, object path and interface the application looks up. The object is
    // registered with SubPath, so calls to request and session paths below `path` also reach
    // handleMessage.
    static inline const QString name = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // `m_bus` is used only by emitSignal. Method replies and Response signals go out on the
    // connection handed to handleMessage.
    explicit RoguePortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    // The Response arguments for a method; a well-formed answer by default.
    std::function<QVariantList(const QString &method, const QString &session)> response =
        [](const QString &method, const QString &session) { return wellFormed(method, session); };
    // Object path of the latest CreateSession, built in handleMessage; it is empty before the
    // first one. Tests address their signals to it.
    QString session;

    // Builds a status of 0 and a results dictionary. CreateSession gets session_handle, and
    // ListShortcuts gets an empty list, so nothing is bound yet. Every other method, BindShortcuts
    // in these tests, gets both shortcuts bound.
    static QVariantList wellFormed(const QString &method, const QString &session)
    {
        QVariantMap results;
        if (method == QLatin1String("CreateSession"))
            results.insert(QStringLiteral("session_handle"), session);
        else if (method == QLatin1String("ListShortcuts"))
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(QList<PortalShortcut>{}));
        else
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(boundShortcuts()));
        return {uint(0), results};
    }

    // Both ids carry the same trigger_description. bothBound only needs each action to have some
    // assigned trigger.
    static QList<PortalShortcut> boundShortcuts()
    {
        QList<PortalShortcut> bound;
        for (const char *id : {"startStop", "escalateEcho"}) {
            QVariantMap properties;
            properties.insert(QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Alt+X"));
            bound.append({QString::fromLatin1(id), properties});
        }
        return bound;
    }

    // Close is answered with an empty reply whatever its interface or path. Other calls need the
    // GlobalShortcuts interface and at least one argument, or the message is left unhandled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("Close")) {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != interface || message.arguments().isEmpty())
            return false;
        // Example: sender ":1.42" with handle_token "t1" gives
        // /org/freedesktop/portal/desktop/request/1_42/t1. The leading colon is dropped and dots
        // become underscores.
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        // The options dictionary is taken from the last argument, where both tokens are read from.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        const QString request =
            path
            + QStringLiteral("/request/%1/%2").arg(sender, options.value(QStringLiteral("handle_token")).toString());
        if (message.member() == QLatin1String("CreateSession"))
            session = path
                      + QStringLiteral("/session/%1/%2")
                            .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
        // The reply with the request handle is sent first, then the Response signal on that path,
        // so every request is answered at once.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage answer = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        // The current `session` is passed to `response` for every method, so later answers can
        // refer to it.
        answer.setArguments(response(message.member(), session));
        connection.send(answer);
        return true;
    }

    // No introspection data is offered.
    QString introspect(const QString &) const override { return {}; }

    // Sends Activated or ShortcutsChanged from the portal path on the portal's own connection, so
    // the application sees them come from the portal's name.
    void emitSignal(const QString &member, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

private:
    QDBusConnection m_bus;
};

// What a list of the wrong type looks like in a variant.
QVariant shortcutsAsDictionary()
{
    // A shortcuts value typed a{sv} instead of a list.
    QVariantMap map;
    map.insert(QStringLiteral("startStop"), QStringLiteral("Ctrl+Alt+D"));
    return map;
}

// A one-element shortcuts list typed a(ss), with a plain string where the properties dictionary
// belongs.
QVariant shortcutsAsTextPairs()
{
    return QVariant::fromValue(TextPairs{{QStringLiteral("startStop"), QStringLiteral("Ctrl+Alt+D")}});
}

class PortalReplies : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pair types are registered before anything marshals them; both the struct and its
        // list need registering.
        qDBusRegisterMetaType<TextPair>();
        qDBusRegisterMetaType<TextPairs>();
        // A private bus from the fixture; a fatal failure there stops SetUp before anything
        // connects.
        desktop.startBus();
        ASSERT_FALSE(HasFatalFailure());
        portalBus =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(desktop.address, QStringLiteral("rogue")));
        ASSERT_TRUE(portalBus->isConnected());
        // The object is registered before the name is claimed, so the service is complete as soon
        // as it appears under RoguePortal::name.
        portal = std::make_unique<RoguePortal>(*portalBus);
        ASSERT_TRUE(portalBus->registerVirtualObject(RoguePortal::path, portal.get(), QDBusConnection::SubPath));
        ASSERT_TRUE(portalBus->registerService(RoguePortal::name));
        launchApp();
    }

    // The application's side afresh, on a connection of its own.
    void launchApp()
    {
        // Closing first lets the parameterised test relaunch once per row on a fresh connection,
        // with no state left from the row before.
        closeApp();
        appBus =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(desktop.address, QStringLiteral("app")));
        ASSERT_TRUE(appBus->isConnected());
        shortcuts = std::make_unique<PortalGlobalShortcuts>(*appBus, SystemComponents::keyboardLayout());
        manager = std::make_unique<HotkeyManager>(*shortcuts);
    }

    void closeApp()
    {
        // Torn down in reverse order of construction, since each was built from the one after it.
        // disconnectFromBus is needed because the next connectToBus with the name "app" would
        // otherwise get the old connection back.
        manager.reset();
        shortcuts.reset();
        appBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    }

    void TearDown() override
    {
        closeApp();
        // portalBus is null when SetUp stopped at an earlier assertion.
        if (portalBus)
            portalBus->unregisterObject(RoguePortal::path);
        portal.reset();
        portalBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("rogue"));
    }

    void registerTwo()
    {
        // Two combos with the option and command flags. The failure lines expected below name them
        // Ctrl+Alt+D for startStop and Ctrl+Alt+E for escalateEcho.
        manager->registerCombo({2, HotkeyCombo::optionFlag | HotkeyCombo::commandFlag},
                               HotkeyManager::Action::startStop);
        manager->registerCombo({14, HotkeyCombo::optionFlag | HotkeyCombo::commandFlag},
                               HotkeyManager::Action::escalateEcho);
    }

    bool bothBound()
    {
        // Polls for up to 20 seconds until both actions report an assigned trigger.
        return QTest::qWaitFor(
            [&] {
                return manager->assignedTrigger(HotkeyManager::Action::startStop)
                       && manager->assignedTrigger(HotkeyManager::Action::escalateEcho);
            },
            20000);
    }

    // Both registrations end as failures of the malformed kind, each logged once.
    void expectBothFailedAsMalformed(const LogLines &log)
    {
        const auto failures = [&] { return log.lines().filter(QStringLiteral("Failed to register hotkey")); };
        // On timeout the whole log is printed, to show what was logged instead.
        ASSERT_TRUE(QTest::qWaitFor([&] { return failures().size() >= 2; }, 20000))
            << log.lines().join(u'\n').toStdString();
        // A short wait after both lines, so a third failure line would show up in the comparison.
        QTest::qWait(200); // nothing more follows
        QStringList sorted = failures();
        // Sorted because the two failures may be logged in either order.
        sorted.sort();
        const QString status = QString::number(GlobalShortcuts::malformedReplyStatus);
        EXPECT_EQ(
            sorted,
            QStringList(
                {QStringLiteral("[Ponderly] Failed to register hotkey Ctrl+Alt+D for startStop (status %1)").arg(status),
                 QStringLiteral("[Ponderly] Failed to register hotkey Ctrl+Alt+E for escalateEcho (status %1)")
                     .arg(status)}));
        EXPECT_FALSE(manager->isRegistered(HotkeyManager::Action::startStop));
        EXPECT_FALSE(manager->isRegistered(HotkeyManager::Action::escalateEcho));
    }

    PortalDesktop desktop;
    std::unique_ptr<QDBusConnection> portalBus;
    std::unique_ptr<RoguePortal> portal;
    std::unique_ptr<QDBusConnection> appBus;
    std::unique_ptr<PortalGlobalShortcuts> shortcuts;
    std::unique_ptr<HotkeyManager> manager;
};

TEST_F(PortalReplies, AnAnswerOfTheWrongTypeIsAFailedRegistration)
{
    struct Case {
        const char *name;
        QString method;
        std::function<QVariantList(const QString &session)> answer;
    };
    // Wraps a shortcuts value in an answer whose status is 0, so only the value's type is wrong.
    const auto withShortcuts = [](const QVariant &value) {
        return [value](const QString &) {
            QVariantMap results;
            results.insert(QStringLiteral("shortcuts"), value);
            return QVariantList{uint(0), results};
        };
    };
    const Case cases[] = {
        {"bind: shortcuts typed a{sv}", QStringLiteral("BindShortcuts"), withShortcuts(shortcutsAsDictionary())},
        {"bind: shortcuts typed a(ss)", QStringLiteral("BindShortcuts"), withShortcuts(shortcutsAsTextPairs())},
        {"bind: shortcuts typed s", QStringLiteral("BindShortcuts"), withShortcuts(QStringLiteral("startStop"))},
        {"list: shortcuts typed a(ss)", QStringLiteral("ListShortcuts"), withShortcuts(shortcutsAsTextPairs())},
        {"create: a response of one text", QStringLiteral("CreateSession"),
         [](const QString &) { return QVariantList{QStringLiteral("granted")}; }},
        {"bind: results typed a{ss}", QStringLiteral("BindShortcuts"),
         [](const QString &) {
             return QVariantList{uint(0), QVariant::fromValue(QMap<QString, QString>{})};
         }},
    };
    qDBusRegisterMetaType<QMap<QString, QString>>();
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh application per row, so one row's failures are not carried into the next.
        launchApp();
        ASSERT_FALSE(HasFatalFailure());
        // Only the row's method gets the bad answer; every other method is answered well-formed.
        // `row` is captured by reference and stays valid for the whole iteration that uses it.
        portal->response = [&row](const QString &method, const QString &session) {
            return method == row.method ? row.answer(session) : RoguePortal::wellFormed(method, session);
        };
        // Capturing starts before the registrations, so no failure line is missed.
        LogLines log(lcHotkeys());
        registerTwo();
        expectBothFailedAsMalformed(log);
    }
}

TEST_F(PortalReplies, ASignalOfTheWrongTypeNeitherRunsNorRenamesAnything)
{
    registerTwo();
    ASSERT_TRUE(bothBound());
    QStringList ran;
    // Only startStop gets a handler that records its runs.
    manager->handlers[HotkeyManager::Action::startStop] = [&] { ran << QStringLiteral("startStop"); };

    // An activation that is not (session, name, timestamp, options) is not one.
    portal->emitSignal(QStringLiteral("Activated"),
                       {QVariant::fromValue(QDBusObjectPath(portal->session)), QStringLiteral("startStop")});
    // Five arguments: an extra options dictionary after the expected four.
    portal->emitSignal(QStringLiteral("Activated"),
                       {QVariant::fromValue(QDBusObjectPath(portal->session)), QStringLiteral("startStop"),
                        qulonglong(1), QVariantMap(), QVariantMap()});
    // The only well-formed activation: session, name, a 64-bit timestamp and options.
    portal->emitSignal(QStringLiteral("Activated"), {QVariant::fromValue(QDBusObjectPath(portal->session)),
                                                     QStringLiteral("startStop"), qulonglong(2), QVariantMap()});
    // Signals from one connection arrive in order, so once the last one ran, the two before it had
    // been handled. The 200 ms wait also catches any late run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(ran, QStringList{QStringLiteral("startStop")}) << "only the well-formed activation ran";

    // A changed list of the wrong type leaves what the session holds unknown.
    LogLines log(lcHotkeys());
    // A shortcuts list typed a(ss) for the bound session makes both registrations fail, logged
    // once each, and leaves neither action registered.
    portal->emitSignal(QStringLiteral("ShortcutsChanged"),
                       {QVariant::fromValue(QDBusObjectPath(portal->session)), shortcutsAsTextPairs()});
    expectBothFailedAsMalformed(log);
}

} // namespace
