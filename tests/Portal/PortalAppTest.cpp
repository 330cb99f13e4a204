// The application object and the Hotkeys pane over the portal's global
// shortcuts.

#include "App/AppStateFixture.h"
#include "PortalFixture.h"

#include "Hotkeys/HotkeyManager.h"
#include "Session/SessionController.h"
#include "SystemComponents.h"
#include "UI/HotkeyRecorder.h"
#include "UI/HotkeySettings.h"
#include "UI/MenuBarContent.h"

#include "support/UIScreenshot.h"

#include "Platform/Gnome/GnomeCustomKeybindings.h"
#include "support/LogLines.h"
#include "Core/Log.h"

#include <QLabel>
#include <QPushButton>

#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

namespace {

// Fixture that runs the application against a fake desktop portal. SetUp starts the portal desktop
// and creates the global-shortcuts client on its application bus. Each test then builds the app,
// whose hot keys are bound through the desktop's backend.
class PortalApp : public AppStateTest {
protected:
    void SetUp() override
    {
        desktop.start();
        // An ASSERT inside start() only returns from start(), so the fatal failure is checked here
        // to end SetUp.
        ASSERT_FALSE(HasFatalFailure());
        portal = std::make_unique<PortalGlobalShortcuts>(*desktop.appBus, SystemComponents::keyboardLayout());
        // portal owns the client, and otherShortcuts gets a plain pointer to the same object.
        otherShortcuts = portal.get();
    }
    // The application object lets go of its shortcuts before they go.
    void TearDown() override { destroy(); }

    // Polls until the backend has recorded exactly binds bind requests and the manager holds a
    // trigger for startStop. It returns false if that never happens within eventually's wait.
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
    // Exactly one bind request must reach the backend before the test activates startStop.
    ASSERT_TRUE(bound(1));

    // Each activation toggles the session: the first starts listening and the second returns it to
    // idle. If listening never begins, the last error is printed.
    desktop.backend->activate(QStringLiteral("startStop"));
    ASSERT_TRUE(eventually([&] { return app->session().state().isListening(); }))
        << app->session().lastError().value_or(QString()).toStdString();
    desktop.backend->activate(QStringLiteral("startStop"));
    EXPECT_TRUE(eventually([&] { return app->session().state().isIdle(); }));
}

TEST_F(PortalApp, ThePaneShowsTheTriggerTheDesktopAssigned)
{
    // Only the preferred CTRL+ALT+k is changed, to Ctrl+Alt+Shift+K. Every other preferred key,
    // including startStop's CTRL+ALT+d, is assigned as asked.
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

    // changeTrigger acts as a change made on the desktop's side. Both the recorder and the
    // popover's hint must follow it.
    desktop.backend->changeTrigger(QStringLiteral("startStop"), QStringLiteral("Ctrl+Shift+Space"));
    ASSERT_TRUE(eventually([&] { return recorder->text() == QStringLiteral("Ctrl+Shift+Space"); }))
        << recorder->text().toStdString();
    EXPECT_EQ(popover.hotkeyHintLabel()->text(), QStringLiteral("Hotkey: Ctrl+Shift+Space"));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-portal-changed"));

    // A recording goes to the desktop as the preferred key; the pane says
    // what the desktop made of it.
    emit recorder->comboRecorded(HotkeyCombo{40, HotkeyCombo::optionFlag | HotkeyCombo::commandFlag});
    // The recording just emitted, which the note below names Ctrl+Alt+K, makes a second bind
    // request. It reaches the desktop as CTRL+ALT+k, and assign turns it into Ctrl+Alt+Shift+K.
    ASSERT_TRUE(bound(2));
    ASSERT_TRUE(eventually([&] { return recorder->text() == QStringLiteral("Ctrl+Alt+Shift+K"); }))
        << recorder->text().toStdString();
    EXPECT_EQ(pane.desktopNote()->text(),
              QStringLiteral("You recorded Ctrl+Alt+K; the desktop assigned Ctrl+Alt+Shift+K. ")
                  + HotkeySettings::desktopSettingsHint)
        << "a desktop that keeps its own key says where it is changed";
    // The last bind request carries the id, the description and the preferred key, joined by '|'.
    EXPECT_TRUE(desktop.backend->binds.last().contains(
        QStringLiteral("startStop|Start or stop a Ponderly session|CTRL+ALT+k")));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-portal-assigned"));
}

// A portal that answers but binds nothing (GNOME 43 with only another
// desktop's backend to fall back to): every hot key is shown as not bound,
// and the pane offers what works instead.
TEST_F(PortalApp, APortalThatBindsNothingShowsEveryKeyAsNotBoundAndOffersTheCommands)
{
    // The backend answers each bind with response 2. The app treats that as a failure, as the
    // three logged failures below show.
    desktop.backend->bindResponse = 2;
    LogLines log(lcHotkeys());
    build();
    // GSettings are stored in a keyfile inside the test's folder, so the custom keybindings GNOME
    // would run are written there.
    GSettingsBackend *keyfile =
        g_keyfile_settings_backend_new(folder.filePath(QStringLiteral("keyfile")).toUtf8().constData(), "/", nullptr);
    auto gnome = std::make_shared<GnomeCustomKeybindings>(keyfile);
    // The test drops its own reference once gnome has been built on the keyfile backend.
    g_object_unref(keyfile);
    HotkeySettings pane(preferences, &app->hotkeys(),
                        HotkeySettings::Desktop{QStringLiteral("/usr/bin/ponderly"), gnome});
    pane.resize(460, 420);
    MenuBarContent popover(app->session(), preferences, app->speech(), app->synthesizer());
    popover.followAssignedTriggers(app->hotkeys(), gnome);
    // Silent mode makes the mode description say how to get a response: commands while no key is
    // bound, keys once they are.
    preferences.setDefaultSessionMode(SessionMode::silent);

    // Until the desktop has answered, no key counts as bound.
    EXPECT_EQ(popover.hotkeyHintLabel()->text(), MenuBarContent::noHotkeyHint);
    const auto failures = [&] { return log.lines().filter(QStringLiteral("Failed to register hotkey")); };
    // Three failures, matching the three recorders checked below, must be logged before the pane
    // is inspected.
    ASSERT_TRUE(eventually([&] { return failures().size() == 3; })) << log.lines().join(u'\n').toStdString();

    for (HotkeyRecorder *recorder :
         {pane.startStopRecorder(), pane.escalateEchoRecorder(), pane.escalateFullRecorder()})
        EXPECT_TRUE(recorder->text().endsWith(HotkeyRecorder::notBoundSuffix)) << recorder->text().toStdString();
    EXPECT_EQ(pane.startStopRecorder()->text(), QStringLiteral("Ctrl+Alt+D (not bound)"));
    const QString note = pane.desktopNote()->text();
    EXPECT_TRUE(note.startsWith(HotkeySettings::commandsIntro)) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("/usr/bin/ponderly --toggle-session"))) << note.toStdString();
    ASSERT_NE(pane.gnomeAddButton(), nullptr);
    EXPECT_TRUE(pane.gnomeAddButton()->isVisibleTo(&pane)) << "GNOME's custom shortcuts are offered";
    EXPECT_EQ(popover.hotkeyHintLabel()->text(), MenuBarContent::noHotkeyHint);
    EXPECT_EQ(
        popover.modeDescriptionLabel()->text(),
        QStringLiteral("Transcribes only. Nothing responds unless you run ponderly --echo or ponderly --assist."));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-portal-binds-nothing"));
    UIScreenshot::save(popover, QStringLiteral("popover-no-hotkeys"));

    // Once GNOME runs the commands, the keys work and read as bound, in the
    // popover too.
    pane.gnomeAddButton()->click();
    // Adding GNOME custom shortcuts makes the keys count as bound. The recorder loses its suffix,
    // and both the popover's hint and its mode description name the keys.
    EXPECT_EQ(pane.startStopRecorder()->text(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_TRUE(pane.desktopNote()->text().contains(HotkeySettings::gnomeAddedText));
    EXPECT_TRUE(eventually([&] { return popover.hotkeyHintLabel()->text() == QStringLiteral("Hotkey: Ctrl+Alt+D"); }))
        << popover.hotkeyHintLabel()->text().toStdString();
    EXPECT_EQ(popover.modeDescriptionLabel()->text(),
              QStringLiteral("Transcribes only. Nothing responds unless you press Ctrl+Alt+E or Ctrl+Alt+F."));
    UIScreenshot::save(popover, QStringLiteral("popover-gnome-hotkeys"));
    // Removing the custom shortcuts returns the popover to the no-hotkey hint.
    pane.gnomeRemoveButton()->click();
    EXPECT_TRUE(eventually([&] { return popover.hotkeyHintLabel()->text() == MenuBarContent::noHotkeyHint; }));

    // The wait gives any repeated failure time to be logged; the count must stay at 3.
    QTest::qWait(300);
    EXPECT_EQ(failures().size(), 3) << "each failure is logged once";
}

// A desktop that binds some and leaves one without a key.
TEST_F(PortalApp, AKeyTheDesktopLeftUnassignedIsNamedNowhere)
{
    // escalateEcho gets an empty assignment, and every other id keeps its preferred key.
    desktop.backend->assign = [](const QString &id, const QString &preferred) {
        return id == QLatin1String("escalateEcho") ? QString() : preferred;
    };
    build();
    HotkeySettings pane(preferences, &app->hotkeys(),
                        HotkeySettings::Desktop{QStringLiteral("/usr/bin/ponderly"), nullptr});
    MenuBarContent popover(app->session(), preferences, app->speech(), app->synthesizer());
    popover.followAssignedTriggers(app->hotkeys());
    ASSERT_TRUE(bound(1));
    // bound(1) only waits for startStop. This also waits until the manager holds an entry for
    // escalateEcho, which the checks below still treat as unbound.
    ASSERT_TRUE(
        eventually([&] { return app->hotkeys().assignedTrigger(HotkeyManager::Action::escalateEcho).has_value(); }));

    // Each description names only keys the desktop assigned. Silent and full-assistant modes give
    // escalateFull's CTRL+ALT+f, and echo mode, whose key is empty, gives the command instead.
    const struct {
        SessionMode mode;
        const char *description;
    } rows[] = {
        {SessionMode::silent, "Transcribes only. Nothing responds unless you press CTRL+ALT+f."},
        {SessionMode::echo, "Paraphrases what you've said after a 45s pause, or when you run ponderly --echo."},
        {SessionMode::fullAssistant, "Replies after a 1.5s pause, or on CTRL+ALT+f. Can use MCP tools."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.mode));
        // The pause is set before each mode switch so that echo's description reads 45s.
        preferences.setSilenceBeforePauseSeconds(45);
        preferences.setDefaultSessionMode(row.mode);
        EXPECT_EQ(popover.modeDescriptionLabel()->text(), QString::fromUtf8(row.description));
        EXPECT_FALSE(popover.modeDescriptionLabel()->text().contains(QStringLiteral("none assigned")));
    }
    EXPECT_EQ(popover.hotkeyHintLabel()->text(), QStringLiteral("Hotkey: CTRL+ALT+d"));
    // The recorder shows the pane's own spelling of the default key followed by the not-bound
    // suffix.
    EXPECT_EQ(pane.escalateEchoRecorder()->text(), QStringLiteral("Ctrl+Alt+E") + HotkeyRecorder::notBoundSuffix)
        << "the button and the note say the same";
    EXPECT_TRUE(pane.desktopNote()->text().startsWith(HotkeySettings::notAllBoundIntro))
        << pane.desktopNote()->text().toStdString();
}

} // namespace
