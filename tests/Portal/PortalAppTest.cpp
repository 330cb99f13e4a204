// The application object and the Hotkeys pane over the portal's global
// shortcuts.

#include "App/AppStateFixture.h"
#include "PortalFixture.h"

#include "Hotkeys/HotkeyManager.h"
#include "Session/SessionController.h"
#include "UI/HotkeyRecorder.h"
#include "UI/HotkeySettings.h"
#include "UI/MenuBarContent.h"

#include "support/UIScreenshot.h"

#include <QLabel>

namespace {

class PortalApp : public AppStateTest {
protected:
    void SetUp() override
    {
        desktop.start();
        ASSERT_FALSE(HasFatalFailure());
        portal = std::make_unique<PortalGlobalShortcuts>(*desktop.appBus);
        otherShortcuts = portal.get();
    }
    // The application object lets go of its shortcuts before they go.
    void TearDown() override { destroy(); }

    bool bound(int binds)
    {
        return eventually([&] {
            return desktop.backend->binds.size() == binds
                && app->hotkeys().assignedTrigger(HotkeyManager::Action::startStop).has_value();
        });
    }

    PortalDesktop desktop;
    std::unique_ptr<PortalGlobalShortcuts> portal;
};

TEST_F(PortalApp, ABoundShortcutsActivationStartsASession)
{
    build();
    runStartup();
    ASSERT_TRUE(modelsSettled());
    ASSERT_TRUE(bound(1));

    desktop.backend->activate(QStringLiteral("startStop"));
    ASSERT_TRUE(eventually([&] { return app->session().state().isListening(); }))
        << app->session().lastError().value_or(QString()).toStdString();
    desktop.backend->activate(QStringLiteral("startStop"));
    EXPECT_TRUE(eventually([&] { return app->session().state().isIdle(); }));
}

TEST_F(PortalApp, ThePaneShowsTheTriggerTheDesktopAssigned)
{
    desktop.backend->assign = [](const QString &, const QString &preferred) {
        return preferred == QLatin1String("CTRL+ALT+k") ? QStringLiteral("Ctrl+Alt+Shift+K") : preferred;
    };
    build();
    HotkeySettings pane(preferences, &app->hotkeys());
    pane.resize(460, 320);
    MenuBarContent popover(app->session(), preferences, app->speech(), app->synthesizer());
    popover.followAssignedTriggers(app->hotkeys());
    ASSERT_TRUE(bound(1));
    HotkeyRecorder *recorder = pane.startStopRecorder();
    EXPECT_EQ(recorder->text(), QStringLiteral("CTRL+ALT+d"));

    desktop.backend->changeTrigger(QStringLiteral("startStop"), QStringLiteral("Ctrl+Shift+Space"));
    ASSERT_TRUE(eventually([&] { return recorder->text() == QStringLiteral("Ctrl+Shift+Space"); }))
        << recorder->text().toStdString();
    EXPECT_EQ(popover.hotkeyHintLabel()->text(), QStringLiteral("Hotkey: Ctrl+Shift+Space"));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-portal-changed"));

    // A recording goes to the desktop as the preferred key; the pane says
    // what the desktop made of it.
    emit recorder->comboRecorded(HotkeyCombo{40, HotkeyCombo::optionFlag | HotkeyCombo::commandFlag});
    ASSERT_TRUE(bound(2));
    ASSERT_TRUE(eventually([&] { return recorder->text() == QStringLiteral("Ctrl+Alt+Shift+K"); }))
        << recorder->text().toStdString();
    EXPECT_EQ(pane.desktopNote()->text(), QStringLiteral("You recorded Ctrl+Alt+K; the desktop assigned Ctrl+Alt+Shift+K."));
    EXPECT_TRUE(desktop.backend->binds.last().contains(
        QStringLiteral("startStop|Start or stop a Ponderly session|CTRL+ALT+k")));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-portal-assigned"));
}

} // namespace
