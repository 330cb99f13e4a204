// The Hotkeys pane where no hot key can be registered: the commands to
// bind, and GNOME's custom shortcuts set up on request (on GSettings'
// keyfile backend with the schema from Debian's package).

#include "Hotkeys/HotkeyManager.h"
#include "Platform/Gnome/GnomeCustomKeybindings.h"
#include "Platform/UnavailableGlobalShortcuts.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "UI/HotkeySettings.h"

#include "support/UIScreenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

namespace {

using Entry = GnomeCustomKeybindings::Entry;

const QString program = QStringLiteral("/opt/ponderly/bin/ponderly");
const QString base = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

class HotkeyCommandsPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GnomeCustomKeybindings::isAvailable()) << "gnome-settings-daemon-common is installed (scripts/setup)";
        GSettingsBackend *backend =
            g_keyfile_settings_backend_new(folder.filePath(QStringLiteral("keyfile")).toUtf8().constData(), "/", nullptr);
        gnome = std::make_shared<GnomeCustomKeybindings>(backend);
        g_object_unref(backend);
    }

    QTemporaryDir folder;
    PreferenceStore store{folder.filePath(QStringLiteral("preferences.json"))};
    Preferences preferences{store};
    UnavailableGlobalShortcuts nothing;
    HotkeyManager hotkeys{nothing};
    std::shared_ptr<GnomeCustomKeybindings> gnome;
};

TEST_F(HotkeyCommandsPane, NamesTheCommandsAndWhereToBindThem)
{
    HotkeySettings pane(preferences, &hotkeys, HotkeySettings::Desktop{program, nullptr});
    pane.resize(460, 360);
    const QString note = pane.desktopNote()->text();
    EXPECT_TRUE(note.startsWith(HotkeySettings::commandsIntro)) << note.toStdString();
    for (const char *line : {"Start / Stop session: /opt/ponderly/bin/ponderly --toggle-session",
                             "Escalate to Echo: /opt/ponderly/bin/ponderly --echo",
                             "Escalate to Full Assistant: /opt/ponderly/bin/ponderly --assist",
                             "Settings › Keyboard › Custom Shortcuts", "KDE Plasma"})
        EXPECT_TRUE(note.contains(QString::fromUtf8(line))) << line;
    EXPECT_EQ(pane.gnomeAddButton(), nullptr) << "no GNOME here";
    UIScreenshot::save(pane, QStringLiteral("hotkeys-commands"));
}

TEST_F(HotkeyCommandsPane, OnGnomeAddsTheCommandsKeepsThemInStepAndRemovesOnlyThem)
{
    // The user's own shortcut, there before us.
    const Entry theirs{QStringLiteral("Terminal"), QStringLiteral("kgx"), QStringLiteral("<Super>t")};
    ASSERT_TRUE(gnome->set(QStringLiteral("custom0"), theirs));

    HotkeySettings pane(preferences, &hotkeys, HotkeySettings::Desktop{program, gnome});
    pane.resize(460, 400);
    ASSERT_NE(pane.gnomeAddButton(), nullptr);
    EXPECT_FALSE(gnome->entry(QStringLiteral("ponderly-toggle-session")).has_value()) << "nothing before the user agrees";
    UIScreenshot::save(pane, QStringLiteral("hotkeys-gnome-offer"));

    pane.gnomeAddButton()->click();
    EXPECT_EQ(gnome->paths(), QStringList({base + QStringLiteral("custom0/"), base + QStringLiteral("ponderly-toggle-session/"),
                                           base + QStringLiteral("ponderly-echo/"), base + QStringLiteral("ponderly-assist/")}));
    const struct {
        const char *slot;
        Entry entry;
    } added[] = {
        {"ponderly-toggle-session", {QStringLiteral("Ponderly: Start / Stop session"), program + QStringLiteral(" --toggle-session"), QStringLiteral("<Control><Alt>d")}},
        {"ponderly-echo", {QStringLiteral("Ponderly: Escalate to Echo"), program + QStringLiteral(" --echo"), QStringLiteral("<Control><Alt>e")}},
        {"ponderly-assist", {QStringLiteral("Ponderly: Escalate to Full Assistant"), program + QStringLiteral(" --assist"), QStringLiteral("<Control><Alt>f")}},
    };
    for (const auto &row : added) {
        SCOPED_TRACE(row.slot);
        EXPECT_EQ(gnome->entry(QString::fromUtf8(row.slot)), row.entry);
    }
    EXPECT_TRUE(pane.desktopNote()->text().contains(HotkeySettings::gnomeAddedText));
    EXPECT_TRUE(pane.gnomeRemoveButton()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.gnomeAddButton()->isVisibleTo(&pane));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-gnome-added"));

    // A newly recorded combination follows into GNOME's entry.
    preferences.setEscalateEchoHotkey(HotkeyCombo{49, HotkeyCombo::commandFlag | HotkeyCombo::shiftFlag | HotkeyCombo::controlFlag});
    EXPECT_EQ(gnome->entry(QStringLiteral("ponderly-echo"))->binding, QStringLiteral("<Control><Shift><Super>space"));

    pane.gnomeRemoveButton()->click();
    EXPECT_EQ(gnome->paths(), QStringList{base + QStringLiteral("custom0/")});
    EXPECT_EQ(gnome->entry(QStringLiteral("custom0")), theirs);
    EXPECT_TRUE(pane.gnomeAddButton()->isVisibleTo(&pane));

    // Removed entries stay removed when a combination changes again.
    preferences.setEscalateEchoHotkey(HotkeyCombo{14, HotkeyCombo::commandFlag | HotkeyCombo::optionFlag});
    EXPECT_EQ(gnome->paths(), QStringList{base + QStringLiteral("custom0/")});
}

} // namespace
