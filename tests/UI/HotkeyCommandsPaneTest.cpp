// The Hotkeys pane where no hot key can be registered: the commands to
// bind, and GNOME's custom shortcuts set up on request (on GSettings'
// keyfile backend with the schema from Debian's package).

#include "Hotkeys/HotkeyManager.h"
#include "Platform/Gnome/GnomeCustomKeybindings.h"
#include "Platform/UnavailableGlobalShortcuts.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "UI/HotkeyRecorder.h"
#include "UI/HotkeySettings.h"

#include "support/UIScreenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

namespace {

using Entry = GnomeCustomKeybindings::Entry;

// Each command line the pane shows or writes is this path plus one flag.
const QString program = QStringLiteral("/opt/ponderly/bin/ponderly");
// Every custom keybinding entry lives at this prefix plus its slot name and a slash.
const QString base = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

// Each test gets its own keyfile GSettings backend in a temporary folder. A HotkeyManager over
// UnavailableGlobalShortcuts sends the pane down the path where no hot key can be registered.
class HotkeyCommandsPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The GNOME schemas must be installed for the lookups below; without them nothing here can
        // run.
        ASSERT_TRUE(GnomeCustomKeybindings::isAvailable())
            << "gnome-settings-daemon-common is installed (scripts/setup)";
        // The keyfile backend stores every path in one file under the test folder.
        GSettingsBackend *backend = g_keyfile_settings_backend_new(
            folder.filePath(QStringLiteral("keyfile")).toUtf8().constData(), "/", nullptr);
        // The pane's GnomeCustomKeybindings and the raw helpers below share this backend, so both
        // read and write the same keys.
        gnome = std::make_shared<GnomeCustomKeybindings>(backend);
        settingsBackend = backend;
    }
    void TearDown() override
    {
        // The check covers a SetUp that failed before the backend was made.
        if (settingsBackend)
            g_object_unref(settingsBackend);
    }

    // The list as GSettings holds it, in bytes.
    QByteArrayList rawList()
    {
        GSettings *list = listSettings();
        QByteArrayList paths;
        // g_settings_get_strv returns a null-terminated array the caller owns. Its strings are
        // copied into QByteArrays before g_strfreev frees it, and the GSettings object is
        // unreffed.
        gchar **values = g_settings_get_strv(list, "custom-keybindings");
        for (gchar **value = values; value && *value; ++value)
            paths << QByteArray(*value);
        g_strfreev(values);
        g_object_unref(list);
        return paths;
    }
    void setRawList(const QByteArrayList &paths)
    {
        GSettings *list = listSettings();
        // The pointers refer into paths, which outlives the call; the final nullptr ends the array
        // as g_settings_set_strv requires. Writing the list directly plays an edit made outside
        // the pane.
        QList<const gchar *> values;
        for (const QByteArray &path : paths)
            values << path.constData();
        values << nullptr;
        ASSERT_TRUE(g_settings_set_strv(list, "custom-keybindings", values.constData()));
        g_object_unref(list);
    }
    // Writes one of an entry's keys as GNOME's Settings would.
    void setEntryKey(const char *slot, const char *key, const char *value)
    {
        GSettingsSchema *schema =
            g_settings_schema_source_lookup(g_settings_schema_source_get_default(),
                                            "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding", TRUE);
        // The per-entry schema has no fixed path, so one is given: base plus slot plus '/'.
        GSettings *settings = g_settings_new_full(schema, settingsBackend, (base.toUtf8() + slot + '/').constData());
        g_settings_schema_unref(schema);
        ASSERT_TRUE(g_settings_set_string(settings, key, value));
        g_object_unref(settings);
    }
    GSettings *listSettings()
    {
        GSettingsSchema *schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(),
                                                                  "org.gnome.settings-daemon.plugins.media-keys", TRUE);
        // The caller owns the returned object and must unref it.
        GSettings *settings = g_settings_new_full(schema, settingsBackend, nullptr);
        g_settings_schema_unref(schema);
        return settings;
    }

    GSettingsBackend *settingsBackend = nullptr;

    // Members are built in declaration order: the folder exists before the store writes into it,
    // the store before the preferences, and nothing before the hotkey manager.
    QTemporaryDir folder;
    PreferenceStore store{folder.filePath(QStringLiteral("preferences.json"))};
    Preferences preferences{store};
    UnavailableGlobalShortcuts nothing;
    HotkeyManager hotkeys{nothing};
    std::shared_ptr<GnomeCustomKeybindings> gnome;
};

TEST_F(HotkeyCommandsPane, NamesTheCommandsAndWhereToBindThem)
{
    // With a null GNOME handle the pane only lists the commands and where to bind them, and offers
    // no add button.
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
    // A user entry is placed in slot custom0 before the pane exists; it must come through every
    // add and remove.
    ASSERT_TRUE(gnome->set(QStringLiteral("custom0"), theirs));

    HotkeySettings pane(preferences, &hotkeys, HotkeySettings::Desktop{program, gnome});
    pane.resize(460, 400);
    ASSERT_NE(pane.gnomeAddButton(), nullptr);
    EXPECT_FALSE(gnome->entry(QStringLiteral("ponderly-toggle-session")).has_value())
        << "nothing before the user agrees";
    UIScreenshot::save(pane, QStringLiteral("hotkeys-gnome-offer"));

    pane.gnomeAddButton()->click();
    // Adding appends the three entries after the user's path, which stays first.
    EXPECT_EQ(gnome->paths(),
              QStringList({base + QStringLiteral("custom0/"), base + QStringLiteral("ponderly-toggle-session/"),
                           base + QStringLiteral("ponderly-echo/"), base + QStringLiteral("ponderly-assist/")}));
    // Each entry is named with a prefix, runs the program with its flag, and starts with a
    // Control+Alt binding.
    const struct {
        const char *slot;
        Entry entry;
    } added[] = {
        {"ponderly-toggle-session",
         {QStringLiteral("Ponderly: Start / Stop session"), program + QStringLiteral(" --toggle-session"),
          QStringLiteral("<Control><Alt>d")}},
        {"ponderly-echo",
         {QStringLiteral("Ponderly: Escalate to Echo"), program + QStringLiteral(" --echo"),
          QStringLiteral("<Control><Alt>e")}},
        {"ponderly-assist",
         {QStringLiteral("Ponderly: Escalate to Full Assistant"), program + QStringLiteral(" --assist"),
          QStringLiteral("<Control><Alt>f")}},
    };
    for (const auto &row : added) {
        SCOPED_TRACE(row.slot);
        EXPECT_EQ(gnome->entry(QString::fromUtf8(row.slot)), row.entry);
    }
    // Once all three entries exist, the note says so and the remove button takes the add button's
    // place.
    EXPECT_TRUE(pane.desktopNote()->text().contains(HotkeySettings::gnomeAddedText));
    EXPECT_TRUE(pane.gnomeRemoveButton()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.gnomeAddButton()->isVisibleTo(&pane));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-gnome-added"));

    // A newly recorded combination follows into GNOME's entry.
    preferences.setEscalateEchoHotkey(
        HotkeyCombo{49, HotkeyCombo::commandFlag | HotkeyCombo::shiftFlag | HotkeyCombo::controlFlag});
    // No click is needed: a preference change is written into the matching GNOME entry's binding.
    EXPECT_EQ(gnome->entry(QStringLiteral("ponderly-echo"))->binding, QStringLiteral("<Control><Shift><Super>space"));

    pane.gnomeRemoveButton()->click();
    // Removing deletes only the three entries; the user's path and its content remain.
    EXPECT_EQ(gnome->paths(), QStringList{base + QStringLiteral("custom0/")});
    EXPECT_EQ(gnome->entry(QStringLiteral("custom0")), theirs);
    EXPECT_TRUE(pane.gnomeAddButton()->isVisibleTo(&pane));

    // Removed entries stay removed when a combination changes again.
    preferences.setEscalateEchoHotkey(HotkeyCombo{14, HotkeyCombo::commandFlag | HotkeyCombo::optionFlag});
    // After removal, a later preference change must not bring the entries back.
    EXPECT_EQ(gnome->paths(), QStringList{base + QStringLiteral("custom0/")});
}

TEST_F(HotkeyCommandsPane, OtherEntriesGoBackByteForByte)
{
    // Paths GNOME accepts but text conversion would change: a leading
    // U+FEFF, and text after it that must stay in place.
    const QByteArrayList theirs = {"\xEF\xBB\xBF" + base.toUtf8() + "custom1/", base.toUtf8() + "custom0/",
                                   base.toUtf8() + "caf\xC3\xA9\xEF\xBB\xBF/"};
    // The list is written raw so the exact bytes, leading U+FEFF included, are what GNOME holds.
    setRawList(theirs);
    // An assertion failing inside setRawList only returns from that helper; HasFatalFailure stops
    // the test here too.
    ASSERT_FALSE(HasFatalFailure());
    HotkeySettings pane(preferences, &hotkeys, HotkeySettings::Desktop{program, gnome});
    ASSERT_NE(pane.gnomeAddButton(), nullptr);

    pane.gnomeAddButton()->click();
    QByteArrayList withOurs = theirs;
    for (const char *slot : {"ponderly-toggle-session/", "ponderly-echo/", "ponderly-assist/"})
        withOurs << base.toUtf8() + slot;
    // The user's entries must come back byte for byte, not converted through text, with the three
    // new paths appended.
    EXPECT_EQ(rawList(), withOurs);

    pane.gnomeRemoveButton()->click();
    // Removing restores the original byte list exactly.
    EXPECT_EQ(rawList(), theirs);
}

// GNOME's Settings is where the user changes or removes the entries; the
// pane follows what GNOME holds, over time.
TEST_F(HotkeyCommandsPane, OnGnomeEachRecorderShowsWhatItsEntryHoldsAndAMissingOneCanBeAddedAgain)
{
    HotkeySettings pane(preferences, &hotkeys, HotkeySettings::Desktop{program, gnome});
    pane.resize(460, 460);
    pane.gnomeAddButton()->click();
    // Right after adding, the recorder shows the entry's binding in display form.
    ASSERT_EQ(pane.startStopRecorder()->text(), QStringLiteral("Ctrl+Alt+D"));
    // Changes written through another GSettings object reach the pane asynchronously, so the
    // recorder text is polled for up to 20 s.
    const auto shows = [&](HotkeyRecorder *recorder, const QString &text) {
        return QTest::qWaitFor([&] { return recorder->text() == text; }, 20000);
    };

    // The user gives the start/stop entry another key in GNOME's Settings.
    setEntryKey("ponderly-toggle-session", "binding", "<Super>F9");
    // GNOME's <Super>F9 is shown as Super+F9.
    EXPECT_TRUE(shows(pane.startStopRecorder(), QStringLiteral("Super+F9")))
        << pane.startStopRecorder()->text().toStdString();

    // ... and removes the echo entry there.
    setRawList({(base + QStringLiteral("ponderly-toggle-session/")).toUtf8(),
                (base + QStringLiteral("ponderly-assist/")).toUtf8()});
    // Dropping the echo path plays its removal in GNOME's Settings. The recorder then shows its
    // preference marked not bound, add returns for the missing entry, remove stays for the other
    // two, and the note switches to the partly-added text.
    EXPECT_TRUE(shows(pane.escalateEchoRecorder(), QStringLiteral("Ctrl+Alt+E (not bound)")))
        << pane.escalateEchoRecorder()->text().toStdString();
    EXPECT_TRUE(pane.gnomeAddButton()->isVisibleTo(&pane)) << "the missing entry can be put back";
    EXPECT_TRUE(pane.gnomeRemoveButton()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.desktopNote()->text().contains(HotkeySettings::gnomeAddedText))
        << pane.desktopNote()->text().toStdString();
    EXPECT_TRUE(pane.desktopNote()->text().contains(HotkeySettings::gnomePartlyAddedText));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-gnome-entry-removed"));

    // A recording goes to the entry that is there, whatever is missing.
    preferences.setEscalateFullHotkey(HotkeyCombo{46, HotkeyCombo::commandFlag | HotkeyCombo::optionFlag});
    // The full-assistant recording reaches its own entry even though the echo entry is missing.
    EXPECT_EQ(gnome->entry(QStringLiteral("ponderly-assist"))->binding, QStringLiteral("<Control><Alt>m"));
    EXPECT_TRUE(shows(pane.escalateFullRecorder(), QStringLiteral("Ctrl+Alt+M")));
    EXPECT_FALSE(gnome->entry(QStringLiteral("ponderly-echo")).has_value())
        << "a removed entry is not put back unasked";

    // Adding puts back only what is missing; the key the user gave stays.
    pane.gnomeAddButton()->click();
    // Adding again creates only the missing echo entry with its Control+Alt binding; the
    // start/stop entry keeps the Super+F9 the user set.
    EXPECT_EQ(gnome->entry(QStringLiteral("ponderly-echo"))->binding, QStringLiteral("<Control><Alt>e"));
    EXPECT_EQ(gnome->entry(QStringLiteral("ponderly-toggle-session"))->binding, QStringLiteral("<Super>F9"));
    EXPECT_TRUE(shows(pane.escalateEchoRecorder(), QStringLiteral("Ctrl+Alt+E")));
    EXPECT_FALSE(pane.gnomeAddButton()->isVisibleTo(&pane));
    EXPECT_TRUE(pane.desktopNote()->text().contains(HotkeySettings::gnomeAddedText));

    // An entry left without a key there binds nothing.
    setEntryKey("ponderly-assist", "binding", "");
    // An empty binding in GNOME leaves the recorder showing the preference combination marked not
    // bound.
    EXPECT_TRUE(shows(pane.escalateFullRecorder(), QStringLiteral("Ctrl+Alt+M (not bound)")));
    UIScreenshot::save(pane, QStringLiteral("hotkeys-gnome-entry-unbound"));
}

} // namespace
