// The application's hot keys on KDE Plasma 5.27's own stack: bound at the
// first launch, pressed on the compositor's keyboard, changed in the
// desktop's shortcut settings, kept at the next launch.

#include "PlasmaDesktop.h"

#include "App/AppStateFixture.h"
#include "Hotkeys/HotkeyManager.h"
#include "Session/SessionController.h"
#include "SystemComponents.h"

namespace {

// Linux input event codes.
constexpr int keyLeftCtrl = 29;
constexpr int keyLeftAlt = 56;
constexpr int keyLeftMeta = 125;
constexpr int keyD = 32;
constexpr int keyF9 = 67;

class PlasmaHotkeys : public AppStateTest {
protected:
    void SetUp() override
    {
        // An empty string from missing() means every needed binary is present; otherwise the whole
        // test is skipped with that text.
        if (const QString missing = PlasmaDesktop::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        desktop.start();
        ASSERT_FALSE(HasFatalFailure());
        // Every BindShortcuts call on the bus: on this desktop each opens its
        // shortcut settings.
        monitor.setProcessChannelMode(QProcess::SeparateChannels);
        // The monitor starts before the first launch, so any BindShortcuts call from that launch
        // is recorded too; the match rule keeps only method calls to that one member of the
        // GlobalShortcuts interface.
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--address"), desktop.bus.address,
                       QStringLiteral("type='method_call',interface='org.freedesktop.portal.GlobalShortcuts',"
                                      "member='BindShortcuts'")});
        ASSERT_TRUE(monitor.waitForStarted(10000));
        launch(QStringLiteral("first-launch"));
    }

    void TearDown() override
    {
        // The app is destroyed before the portal object is reset, because otherShortcuts holds a
        // raw pointer into it.
        destroy();
        portal.reset();
        // The monitor can still be running here when a test ended early, before
        // expectNoShortcutSettingsOpened terminated it.
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(5000);
        }
    }

    // A launch of the application on a connection of its own.
    void launch(const QString &connection)
    {
        // Same order as TearDown: the app that points at the old portal goes first.
        destroy();
        portal.reset();
        // Each launch uses its own connection name ("first-launch", "next-launch"), so the second
        // launch is a new bus client rather than a reuse of the earlier named connection.
        QDBusConnection bus = QDBusConnection::connectToBus(desktop.bus.address, connection);
        ASSERT_TRUE(bus.isConnected());
        portal = std::make_unique<PortalGlobalShortcuts>(
            bus, SystemComponents::keyboardLayout(), nullptr, [this, connection] {
                return QDBusConnection::connectToBus(desktop.bus.address, connection + QStringLiteral("-again"));
            });
        otherShortcuts = portal.get();
        build();
        runStartup();
        ASSERT_TRUE(modelsSettled());
    }

    // Before each check, work queued on the test scheduler is run, so the app's scheduled steps
    // advance while qWaitFor processes Qt events; the default limit is 60 s.
    template <typename Predicate> bool within(Predicate predicate, int timeoutMs = 60000)
    {
        return QTest::qWaitFor(
            [&] {
                scheduler.runPending();
                return predicate();
            },
            timeoutMs);
    }

    bool allBound()
    {
        return within([&] {
            for (const auto action : {HotkeyManager::Action::startStop, HotkeyManager::Action::escalateEcho,
                                      HotkeyManager::Action::escalateFull}) {
                const auto trigger = app->hotkeys().assignedTrigger(action);
                // An absent or empty trigger counts as not bound, even when isBound already
                // reports true.
                if (!trigger || trigger->isEmpty() || !app->hotkeys().isBound(action))
                    return false;
            }
            return true;
        });
    }

    // A press of the keys starts a session, a second one stops it.
    void expectToggles(const QList<int> &keys)
    {
        // press() succeeds only once the fake-keys helper has exited normally with status 0.
        ASSERT_TRUE(desktop.press(keys));
        ASSERT_TRUE(within([&] { return app->session().state().isListening(); }))
            << app->session().lastError().value_or(QString()).toStdString();
        ASSERT_TRUE(desktop.press(keys));
        EXPECT_TRUE(within([&] { return app->session().state().isIdle(); }));
    }

    // Ends the monitor: no BindShortcuts went over the bus.
    void expectNoShortcutSettingsOpened()
    {
        // Output is read only after the monitor has ended, so it holds every matching call since
        // SetUp, across all launches in the test.
        monitor.terminate();
        monitor.waitForFinished(5000);
        const QByteArray calls = monitor.readAllStandardOutput();
        EXPECT_FALSE(calls.contains("member=BindShortcuts")) << "no shortcut settings opened:\n" << calls.toStdString();
    }

    PlasmaDesktop desktop;
    QProcess monitor;
    std::unique_ptr<PortalGlobalShortcuts> portal;
};

TEST_F(PlasmaHotkeys, BoundAtFirstLaunchFollowedWhenChangedInTheDesktopAndKeptAtTheNextLaunch)
{
    ASSERT_TRUE(allBound()) << "the three hot keys are bound with keys";
    // The default for startStop; it is pressed as codes 29, 56, 32.
    EXPECT_EQ(app->hotkeys().assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("Ctrl+Alt+D"));
    expectToggles({keyLeftCtrl, keyLeftAlt, keyD});

    // The user gives the action another key in the desktop's settings.
    ASSERT_TRUE(desktop.setKey(HotkeyManager::name(HotkeyManager::Action::startStop),
                               HotkeyManager::description(HotkeyManager::Action::startStop),
                               QKeyCombination(Qt::META | Qt::Key_F9).toCombined()));
    // The new key reaches the app only from the desktop, so this polls up to 60 s; on failure the
    // current trigger, or "(none)", is printed.
    ASSERT_TRUE(within([&] {
        return app->hotkeys().assignedTrigger(HotkeyManager::Action::startStop) == QStringLiteral("Meta+F9");
    })) << app->hotkeys()
               .assignedTrigger(HotkeyManager::Action::startStop)
               .value_or(QStringLiteral("(none)"))
               .toStdString();
    // Meta+F9 pressed as codes 125 and 67.
    expectToggles({keyLeftMeta, keyF9});

    // The next launch asks for the recorded keys again; the desktop keeps the user's.
    launch(QStringLiteral("next-launch"));
    ASSERT_TRUE(allBound());
    EXPECT_EQ(app->hotkeys().assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("Meta+F9"));
    expectToggles({keyLeftMeta, keyF9});

    expectNoShortcutSettingsOpened();
}

TEST_F(PlasmaHotkeys, APortalThatRestartsBindsTheKeysAgainWithoutOpeningTheShortcutSettings)
{
    ASSERT_TRUE(allBound());
    desktop.stopPortal();
    ASSERT_FALSE(HasFatalFailure());
    // The app has to notice the frontend leaving the bus before the portal is started again.
    ASSERT_TRUE(within([&] { return !app->hotkeys().isBound(HotkeyManager::Action::startStop); }));
    desktop.startPortal();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(allBound()) << "a session is made again once the portal is back";
    // No key was changed in this test, so the default comes back.
    EXPECT_EQ(app->hotkeys().assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("Ctrl+Alt+D"));
    expectToggles({keyLeftCtrl, keyLeftAlt, keyD});

    expectNoShortcutSettingsOpened();
}

TEST_F(PlasmaHotkeys, ABackendThatRestartsAloneIsShownUnboundThenBindsTheKeysAgain)
{
    ASSERT_TRUE(allBound());
    desktop.stopBackend();
    ASSERT_FALSE(HasFatalFailure());
    // The frontend keeps the session and says nothing; the keys went with the backend.
    ASSERT_TRUE(within([&] {
        // All three actions must drop their bound state, though the frontend sends no signal of
        // its own.
        return !app->hotkeys().isBound(HotkeyManager::Action::startStop)
               && !app->hotkeys().isBound(HotkeyManager::Action::escalateEcho)
               && !app->hotkeys().isBound(HotkeyManager::Action::escalateFull);
    })) << "not shown as bound while the backend is gone";

    desktop.startBackend();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(allBound()) << "a session is made again once the backend is back";
    EXPECT_EQ(app->hotkeys().assignedTrigger(HotkeyManager::Action::startStop), QStringLiteral("Ctrl+Alt+D"));
    expectToggles({keyLeftCtrl, keyLeftAlt, keyD});

    expectNoShortcutSettingsOpened();
}

} // namespace
