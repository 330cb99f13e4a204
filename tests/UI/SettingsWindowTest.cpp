// The Settings window on the Hotkeys pane in each of its states on GNOME
// (on GSettings' keyfile backend), under the fonts Qt's platforms give
// there: every text shows whole, whichever state the pane reaches and when.

#include "SettingsFixture.h"

#include "Hotkeys/HotkeyCommands.h"
#include "Platform/Gnome/GnomeCustomKeybindings.h"
#include "UI/HotkeySettings.h"
#include "UI/SettingsWindow.h"

#include "support/TextsThatFit.h"

#include <QApplication>
#include <QLayout>
#include <QPushButton>

#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

namespace {

class SettingsWindowTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GnomeCustomKeybindings::isAvailable())
            << "gnome-settings-daemon-common is installed (scripts/setup)";
        settingsBackend = g_keyfile_settings_backend_new(
            folder.filePath(QStringLiteral("keyfile")).toUtf8().constData(), "/", nullptr);
        gnome = std::make_shared<GnomeCustomKeybindings>(settingsBackend);
    }
    void TearDown() override
    {
        QApplication::setFont(font);
        if (settingsBackend)
            g_object_unref(settingsBackend);
    }

    bool holdInGnome(HotkeyManager::Action action)
    {
        return gnome->set(HotkeyCommands::customSlot(action),
                          {QStringLiteral("Ponderly: ") + HotkeyCommands::customSlot(action),
                           QStringLiteral("ponderly --toggle-session"), QStringLiteral("<Control><Alt>d")});
    }

    GSettingsBackend *settingsBackend = nullptr;
    std::shared_ptr<GnomeCustomKeybindings> gnome;
    const QFont font = QApplication::font();
};

} // namespace

TEST_F(SettingsWindowTest, EveryStateOfTheHotkeysPaneShowsWholeInTheFontsOfEitherPlatform)
{
    // About the sizes GNOME's stack shows on Xwayland and on Qt's Wayland
    // platform, and a larger one.
    const struct {
        const char *name;
        int pointSize;
    } fonts[] = {{"xcb", 10}, {"wayland", 11}, {"large", 14}};
    for (const auto &font : fonts) {
        SCOPED_TRACE(font.name);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), font.pointSize));
        for (const HotkeyManager::Action action : HotkeyCommands::actions)
            gnome->remove(HotkeyCommands::customSlot(action));
        ASSERT_TRUE(holdInGnome(HotkeyManager::Action::startStop));

        SettingsView::Hooks hooks;
        hooks.desktopKeybindings = [this] { return gnome; };
        hooks.loginStatus = [this] { return loginStatus; };
        SettingsWindow window(*app, hooks);
        window.show();
        // Opened on another pane, as it always is.
        window.view()->select(SettingsView::Tab::hotkeys);
        auto *pane = qobject_cast<HotkeySettings *>(window.view()->pane());
        ASSERT_NE(pane, nullptr);

        const auto expectWhole = [&](const char *state, bool add, bool remove) {
            SCOPED_TRACE(state);
            // The pane follows GNOME's list as GSettings announces it.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return pane->gnomeAddButton()->isVisibleTo(pane) == add
                           && pane->gnomeRemoveButton()->isVisibleTo(pane) == remove;
                },
                10000));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QStringList clipped = textsThatDoNotFit(window);
            EXPECT_TRUE(clipped.isEmpty()) << clipped.join(u'\n').toStdString();
            EXPECT_GE(window.width(), window.minimumSizeHint().width());
            UIScreenshot::save(window, QStringLiteral("settings-hotkeys-%1-%2").arg(font.name, state));
        };
        expectWhole("some-added", true, true);
        pane->gnomeAddButton()->click();
        expectWhole("all-added", false, true);
        pane->gnomeRemoveButton()->click();
        expectWhole("none-added", true, false);
        // The window is open and sized when the pane grows.
        ASSERT_TRUE(holdInGnome(HotkeyManager::Action::escalateEcho));
        expectWhole("some-added-later", true, true);
    }
}
