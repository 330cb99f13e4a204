// Global hot keys through the desktop portal: the real frontend on a
// private bus, our backend behind it.

#include "PortalFixture.h"

#include "Core/Log.h"
#include "Hotkeys/HotkeyManager.h"
#include "SystemComponents.h"
#include "support/LogLines.h"

#include <QSignalSpy>

namespace {

// The first test expects the three registrations made with these flags and key codes 2, 14 and 3
// to reach the backend as the preferred triggers CTRL+ALT+d, CTRL+ALT+e and CTRL+ALT+f.
constexpr quint64 optionCommand = HotkeyCombo::optionFlag | HotkeyCombo::commandFlag;

// Each test gets its own private bus, a real portal frontend and a fake backend. A
// PortalGlobalShortcuts sits on the app connection and a HotkeyManager sits on top of it, so the
// tests drive the manager and check what the backend recorded.
class PortalHotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() asserts inside a void helper, so a fatal failure there only returns from
        // start(). The HasFatalFailure check is what stops SetUp from going on with a bus or
        // frontend that never came up.
        desktop.start();
        ASSERT_FALSE(HasFatalFailure());
        // The lambda hands the shortcuts object a new connection to the same private bus whenever
        // it asks for one. Each call uses a new name, because connectToBus returns the existing
        // connection when a name is already in use.
        shortcuts = std::make_unique<PortalGlobalShortcuts>(
            *desktop.appBus, SystemComponents::keyboardLayout(), nullptr, [this] {
                return QDBusConnection::connectToBus(desktop.address,
                                                     QStringLiteral("app-again-%1").arg(++reconnections));
            });
        // The manager is built on *shortcuts, which is why TearDown resets it before shortcuts.
        manager = std::make_unique<HotkeyManager>(*shortcuts);
    }
    void TearDown() override
    {
        // The reset order is the reverse of construction, manager first, so it never outlives the
        // shortcuts object it was built on.
        manager.reset();
        shortcuts.reset();
        // Named connections stay in Qt's registry until disconnectFromBus is called. This loop
        // drops the app-again-1 to app-again-N connections the factory made; the private bus
        // itself goes later, when the fixture's desktop member is destroyed.
        for (int n = 1; n <= reconnections; ++n)
            QDBusConnection::disconnectFromBus(QStringLiteral("app-again-%1").arg(n));
    }
    // Counts the connections the factory made, so TearDown can name each one. It stays 0, and the
    // loop does nothing, when no reconnection happened.
    int reconnections = 0;

    void registerDefaults()
    {
        manager->registerCombo({2, optionCommand}, HotkeyManager::Action::startStop);
        manager->registerCombo({14, optionCommand}, HotkeyManager::Action::escalateEcho);
        manager->registerCombo({3, optionCommand}, HotkeyManager::Action::escalateFull);
    }

    // An optional holding an empty string still counts here. A trigger the desktop left empty is
    // reported, only not as a key.
    bool triggersReported()
    {
        return QTest::qWaitFor(
            [&] {
                return manager->assignedTrigger(HotkeyManager::Action::startStop)
                       && manager->assignedTrigger(HotkeyManager::Action::escalateEcho)
                       && manager->assignedTrigger(HotkeyManager::Action::escalateFull);
            },
            20000);
    }

    PortalDesktop desktop;
    std::unique_ptr<PortalGlobalShortcuts> shortcuts;
    std::unique_ptr<HotkeyManager> manager;
};

// described() sorts each recorded bind, so the expected list is in alphabetical order by id, not
// in registration order.
TEST_F(PortalHotkeys, BindsTheThreeActionsByNameWithTheStoredCombinationsAsPreferredTriggers)
{
    EXPECT_EQ(manager->kind(), GlobalShortcuts::Kind::portal);
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    ASSERT_EQ(desktop.backend->binds.size(), 1) << "the three registrations make one bind";
    EXPECT_EQ(desktop.backend->binds.first(),
              QStringList({QStringLiteral("escalateEcho|Ask Ponderly for an Echo|CTRL+ALT+e"),
                           QStringLiteral("escalateFull|Ask Ponderly for a Full Assistant response|CTRL+ALT+f"),
                           QStringLiteral("startStop|Start or stop a Ponderly session|CTRL+ALT+d")}));
    // The default assign returns the preferred trigger unchanged, so the reported key is the
    // preferred one.
    EXPECT_EQ(*manager->assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("CTRL+ALT+d"));
}

TEST_F(PortalHotkeys, AnActivationRunsItsActionAndAChangedTriggerIsReported)
{
    // escalateFull gets no key. The others get Ctrl+Alt plus the length of their id: startStop
    // gets Ctrl+Alt+9 and escalateEcho gets Ctrl+Alt+12.
    desktop.backend->assign = [](const QString &id, const QString &) {
        return id == QLatin1String("escalateFull") ? QString() : QStringLiteral("Ctrl+Alt+%1").arg(id.size());
    };
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    EXPECT_EQ(*manager->assignedTrigger(HotkeyManager::Action::escalateFull), QString()) << "assigned no key";

    QStringList ran;
    manager->handlers[HotkeyManager::Action::startStop] = [&] { ran << QStringLiteral("startStop"); };
    manager->handlers[HotkeyManager::Action::escalateEcho] = [&] { ran << QStringLiteral("escalateEcho"); };
    // The unknown id is sent between the two known ones. Waiting for exactly two runs, then
    // comparing the order, shows it ran nothing and did not disturb the order of the others.
    desktop.backend->activate(QStringLiteral("escalateEcho"));
    desktop.backend->activate(QStringLiteral("unknown"));
    desktop.backend->activate(QStringLiteral("startStop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 20000)) << ran.join(u',').toStdString();
    EXPECT_EQ(ran, QStringList({QStringLiteral("escalateEcho"), QStringLiteral("startStop")}));

    // The spy is made before changeTrigger, so a ShortcutsChanged handled quickly cannot be
    // missed.
    QSignalSpy changed(manager.get(), &HotkeyManager::assignedTriggerChanged);
    desktop.backend->changeTrigger(QStringLiteral("startStop"), QStringLiteral("Ctrl+Shift+K"));
    ASSERT_TRUE(changed.wait(20000));
    EXPECT_EQ(changed.first().first().value<HotkeyManager::Action>(), HotkeyManager::Action::startStop);
    EXPECT_EQ(*manager->assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("Ctrl+Shift+K"));
}

TEST_F(PortalHotkeys, ANewCombinationBindsTheWholeSetAgainInAFreshSession)
{
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    // Kept to check that this exact session is the one closed when the new combination starts a
    // fresh session.
    const QString first = desktop.backend->session;

    manager->registerCombo({40, HotkeyCombo::commandFlag | HotkeyCombo::shiftFlag}, HotkeyManager::Action::startStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.backend->binds.size() == 2; }, 20000));
    EXPECT_TRUE(desktop.backend->binds.last().contains(
        QStringLiteral("startStop|Start or stop a Ponderly session|CTRL+SHIFT+k")));
    // All three shortcuts are bound again, not only the one that changed.
    EXPECT_EQ(desktop.backend->binds.last().size(), 3);
    ASSERT_EQ(desktop.backend->creates.size(), 2) << "a session of its own";
    EXPECT_EQ(desktop.backend->closedSessions, QStringList{first}) << "the old session was closed before";
    // tokenOf in the fake takes the last path section. The same token keeps the desktop's
    // per-token keys usable.
    EXPECT_EQ(desktop.backend->session.section(u'/', -1), PortalGlobalShortcuts::sessionToken)
        << "under the same token, which the desktop keeps the user's keys by";

    // Presses reach the new session only.
    bool ran = false;
    manager->handlers[HotkeyManager::Action::startStop] = [&] { ran = true; };
    // activate() sends on backend->session, the latest session, so a run here shows the new
    // session is the one listened to.
    desktop.backend->activate(QStringLiteral("startStop"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
}

TEST_F(PortalHotkeys, ASessionMadeAfterTheWaitIsClosedAndAskedForAgainWithTimeForThatPortal)
{
    // Every session takes longer to make than a call may take.
    desktop.backend->createDelayMs = PortalGlobalShortcuts::callTimeoutMs + 2000;
    // Made before registering, so the failure lines logged on the lcHotkeys category during
    // registration are captured.
    LogLines log(lcHotkeys());
    registerDefaults();
    // The backend has received the request but delays its reply, so the client's call times out
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.backend->creates.size() == 1; }, 20000));
    const QString first = desktop.backend->session;

    // Given up on: shown as not bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().filter(QStringLiteral("[Ponderly]")).size() == 3; }, 60000))
        << log.lines().join(u'\n').toStdString();
    // A timed-out CreateSession is logged with portalGoneStatus. There are three lines because
    // each action logs its own failure.
    EXPECT_TRUE(log.lines()
                    .filter(QStringLiteral("[Ponderly]"))
                    .constFirst()
                    .endsWith(QStringLiteral("(status %1)").arg(GlobalShortcuts::portalGoneStatus)));
    EXPECT_FALSE(manager->isRegistered(HotkeyManager::Action::startStop));
    EXPECT_FALSE(manager->assignedTrigger(HotkeyManager::Action::startStop).has_value());
    // The delayed reply has not been sent yet, so the backend has no session that could have been
    // closed.
    EXPECT_TRUE(desktop.backend->closedSessions.isEmpty()) << "nothing made yet";

    // The late session is let go, and one asked for again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.backend->closedSessions.isEmpty(); }, 60000));
    // Once the late reply arrives, the client closes that session instead of using it.
    EXPECT_EQ(desktop.backend->closedSessions, QStringList{first}) << "the session given up on is closed";
    // The second CreateSession is delayed just as long. Binding still succeeds, so the retry waits
    // longer than callTimeoutMs.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return manager->isBound(HotkeyManager::Action::startStop)
                   && manager->isBound(HotkeyManager::Action::escalateEcho)
                   && manager->isBound(HotkeyManager::Action::escalateFull);
        },
        60000))
        << "the second answer, as late, binds the keys";
    EXPECT_EQ(desktop.backend->creates.size(), 2) << "the three in one session again";
    EXPECT_EQ(desktop.backend->closedSessions, QStringList{first}) << "the bound session stays open";
    EXPECT_EQ(*manager->assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("CTRL+ALT+d"));

    bool ran = false;
    manager->handlers[HotkeyManager::Action::startStop] = [&] { ran = true; };
    desktop.backend->activate(QStringLiteral("startStop"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
}

// There is no fixture here: each row starts its own PortalDesktop and destroys it at the end of
// its iteration, so no backend setting carries over. An ASSERT inside the loop ends the whole
// test, not just the row.
TEST(PortalHotkeysFailing, APortalThatRefusesOrVanishesIsLoggedAsAFailedRegistration)
{
    struct Case {
        const char *name;
        std::function<void(PortalDesktop &)> before; // before the registrations
        std::function<void(PortalDesktop &)> after; // once they are bound
        int status;
    };
    // The first two rows have the bind answered with response 2 or 1. The third stops the frontend
    // after binding, which the client should report as portalGoneStatus.
    const Case cases[] = {
        {"the desktop refuses the bind", [](PortalDesktop &d) { d.backend->bindResponse = 2; }, {}, 2},
        {"the user cancels the bind", [](PortalDesktop &d) { d.backend->bindResponse = 1; }, {}, 1},
        {"the portal goes away", {}, [](PortalDesktop &d) { d.stopFrontend(); }, GlobalShortcuts::portalGoneStatus},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        PortalDesktop fresh;
        fresh.start();
        ASSERT_FALSE(HasFatalFailure());
        // No reconnect factory is given, so this object has no second connection to fall back on.
        PortalGlobalShortcuts portal(*fresh.appBus, SystemComponents::keyboardLayout());
        HotkeyManager hotkeys(portal);
        LogLines log(lcHotkeys());
        if (row.before)
            row.before(fresh);
        hotkeys.registerCombo({2, optionCommand}, HotkeyManager::Action::startStop);
        hotkeys.registerCombo({14, optionCommand}, HotkeyManager::Action::escalateEcho);
        // In the vanishing case, the test first waits until the bind holds, so the failure can
        // only come from the frontend going away.
        if (row.after) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return hotkeys.assignedTrigger(HotkeyManager::Action::escalateEcho).has_value(); }, 20000));
            row.after(fresh);
        }
        const QString status = QString::number(row.status);
        const auto failures = [&] { return log.lines().filter(QStringLiteral("[Ponderly]")); };
        // One failure line is expected per registered action, and there are two here.
        ASSERT_TRUE(QTest::qWaitFor([&] { return failures().size() == 2; }, 20000))
            << log.lines().join(u'\n').toStdString();
        // The two lines are sorted before comparing, so the test does not depend on the order they
        // are logged in. The log spells the keys Ctrl+Alt+D, unlike the preferred triggers sent
        // over the bus.
        QStringList sorted = failures();
        sorted.sort();
        EXPECT_EQ(
            sorted,
            QStringList(
                {QStringLiteral("[Ponderly] Failed to register hotkey Ctrl+Alt+D for startStop (status %1)").arg(status),
                 QStringLiteral("[Ponderly] Failed to register hotkey Ctrl+Alt+E for escalateEcho (status %1)")
                     .arg(status)}));
        EXPECT_FALSE(hotkeys.isRegistered(HotkeyManager::Action::startStop));
        EXPECT_FALSE(hotkeys.isRegistered(HotkeyManager::Action::escalateEcho));
        EXPECT_FALSE(hotkeys.assignedTrigger(HotkeyManager::Action::startStop).has_value());
    }
}

// KDE Plasma 5.27 binds only the shortcuts CreateSession names and keeps
// the user's keys per session token; later desktops bind in BindShortcuts.
class PortalHotkeysByDesktop : public PortalHotkeys,
                               public ::testing::WithParamInterface<FakeShortcutsBackend::BindsAt> {
protected:
    void SetUp() override
    {
        PortalHotkeys::SetUp();
        // The backend exists only after the base SetUp has started the desktop. No session is made
        // until a test body registers, so setting the mode here still comes before any
        // CreateSession.
        desktop.backend->bindsAt = GetParam();
    }
};

TEST_P(PortalHotkeysByDesktop, TheThreeAreBoundAtFirstLaunchAndAPressRunsItsAction)
{
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    // creates records what CreateSession named in both modes. Only the answer differs: in
    // createSession mode it is already bound, in bindShortcuts mode it is empty.
    ASSERT_EQ(desktop.backend->creates.size(), 1);
    EXPECT_EQ(desktop.backend->creates.first(),
              QStringList({QStringLiteral("escalateEcho|Ask Ponderly for an Echo|CTRL+ALT+e"),
                           QStringLiteral("escalateFull|Ask Ponderly for a Full Assistant response|CTRL+ALT+f"),
                           QStringLiteral("startStop|Start or stop a Ponderly session|CTRL+ALT+d")}))
        << "the shortcuts go along at CreateSession";
    for (const auto action :
         {HotkeyManager::Action::startStop, HotkeyManager::Action::escalateEcho, HotkeyManager::Action::escalateFull})
        EXPECT_TRUE(manager->isRegistered(action)) << HotkeyManager::name(action).toStdString();
    EXPECT_EQ(*manager->assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("CTRL+ALT+d"));
    const bool bindsAtCreation = GetParam() == FakeShortcutsBackend::BindsAt::createSession;
    // The empty CreateSession answer in bindShortcuts mode is what makes the client call
    // BindShortcuts.
    EXPECT_EQ(desktop.backend->binds.size(), bindsAtCreation ? 0 : 1)
        << "BindShortcuts only where CreateSession bound nothing";
    // The fake only opens settings on a BindShortcuts call in createSession mode. An empty list
    // means the client did not call BindShortcuts there.
    EXPECT_TRUE(desktop.backend->settingsOpened.isEmpty()) << "no settings window opens";

    bool ran = false;
    manager->handlers[HotkeyManager::Action::startStop] = [&] { ran = true; };
    desktop.backend->activate(QStringLiteral("startStop"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
}

TEST_P(PortalHotkeysByDesktop, AKeyTheUserGaveInTheDesktopIsFollowedAndKeptAtTheNextLaunch)
{
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    // changeTrigger stores the key under the session token and also updates the live session, then
    // emits ShortcutsChanged.
    desktop.backend->changeTrigger(QStringLiteral("startStop"), QStringLiteral("Meta+F9"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return manager->assignedTrigger(HotkeyManager::Action::startStop) == QStringLiteral("Meta+F9"); },
        20000));

    // The next launch: a new connection, the same preferences.
    manager.reset();
    shortcuts.reset();
    // The test runs once per mode in the same process. Dropping the old "relaunch" name first
    // keeps connectToBus from handing back a connection to the bus of the previous run.
    QDBusConnection::disconnectFromBus(QStringLiteral("relaunch"));
    QDBusConnection relaunched = QDBusConnection::connectToBus(desktop.address, QStringLiteral("relaunch"));
    ASSERT_TRUE(relaunched.isConnected());
    shortcuts = std::make_unique<PortalGlobalShortcuts>(relaunched, SystemComponents::keyboardLayout());
    manager = std::make_unique<HotkeyManager>(*shortcuts);
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.backend->creates.size() == 2; }, 20000));
    // Only createSession mode keeps keys per token. In the other mode the new bind gets the
    // preferred trigger back.
    if (GetParam() == FakeShortcutsBackend::BindsAt::createSession) {
        EXPECT_EQ(*manager->assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("Meta+F9"))
            << "the desktop kept the user's key under our token";
    }
    EXPECT_TRUE(desktop.backend->settingsOpened.isEmpty()) << "no settings window opens at a relaunch";
    // Reset here, while the local relaunched connection they were built on still exists.
    manager.reset();
    shortcuts.reset();
}

TEST_P(PortalHotkeysByDesktop, ARecordingAsksForTheNewKeyWithoutOpeningTheDesktopSettings)
{
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    // Registering a different combination for startStop records the new key. In createSession mode
    // the new key only reaches the desktop through a fresh CreateSession.
    manager->registerCombo({40, HotkeyCombo::commandFlag | HotkeyCombo::shiftFlag}, HotkeyManager::Action::startStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.backend->creates.size() == 2; }, 20000));
    EXPECT_TRUE(desktop.backend->creates.last().contains(
        QStringLiteral("startStop|Start or stop a Ponderly session|CTRL+SHIFT+k")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return manager->assignedTrigger(HotkeyManager::Action::startStop).has_value(); }, 20000));
    EXPECT_TRUE(desktop.backend->settingsOpened.isEmpty());
    EXPECT_TRUE(manager->isRegistered(HotkeyManager::Action::startStop));
}

TEST_P(PortalHotkeysByDesktop, APortalThatRestartsGetsTheKeysAgainWithoutOpeningTheDesktopSettings)
{
    registerDefaults();
    ASSERT_TRUE(triggersReported());
    const auto allBound = [&] {
        return manager->isBound(HotkeyManager::Action::startStop)
               && manager->isBound(HotkeyManager::Action::escalateEcho)
               && manager->isBound(HotkeyManager::Action::escalateFull);
    };
    ASSERT_TRUE(allBound());

    // The frontend is killed without closing its sessions. The client has to notice this and drop
    // the registrations.
    desktop.stopFrontend();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isRegistered(HotkeyManager::Action::startStop); }, 20000));
    EXPECT_FALSE(manager->isBound(HotkeyManager::Action::escalateEcho));
    // Taken after the restart-free part of the test, so exactly one more CreateSession can be
    // checked afterwards.
    const qsizetype createsBefore = desktop.backend->creates.size();

    // The same bus and the same backend object are kept; only the frontend process is new.
    desktop.startFrontend();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor(allBound, 20000)) << "the session is made again once the portal is back";
    EXPECT_EQ(desktop.backend->creates.size(), createsBefore + 1) << "the three come back in one session";
    EXPECT_TRUE(desktop.backend->settingsOpened.isEmpty()) << "no settings window opens";

    bool ran = false;
    manager->handlers[HotkeyManager::Action::escalateEcho] = [&] { ran = true; };
    // activate() uses the session the backend made after the restart, so a run here shows the
    // client listens to the new one.
    desktop.backend->activate(QStringLiteral("escalateEcho"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Desktops, PortalHotkeysByDesktop,
                         ::testing::Values(FakeShortcutsBackend::BindsAt::bindShortcuts,
                                           FakeShortcutsBackend::BindsAt::createSession),
                         [](const auto &info) {
                             // Gives each instance a readable name instead of a bare index.
                             return info.param == FakeShortcutsBackend::BindsAt::createSession
                                        ? std::string("BindsAtCreateSession")
                                        : std::string("BindsInBindShortcuts");
                         });

} // namespace
