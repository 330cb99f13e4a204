// Ponderly's windows on GNOME 43's own stack, which has no tray: the
// popover is a window of its own; with the AppIndicator extension on, the
// tray icon shows in the top bar and a click on it opens the tray's menu. Screenshots of what the user sees,
// with Qt on Xwayland (Ponderly's choice) and on Qt's own Wayland platform.

#include "GnomeDesktop.h"
#include "Wayland/WindowsOnDesktop.h"

namespace {

class GnomeWindows : public ::testing::TestWithParam<WindowsOnDesktop::Platform> {
protected:
    void SetUp() override
    {
        if (const QString missing = GnomeDesktop::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
    }

    // The session begins in the overview; the windows are looked at on
    // the desktop, where a new window gets the focus.
    void leaveTheOverview()
    {
        constexpr int keyEscape = 1;
        ASSERT_TRUE(desktop.press({keyEscape}));
        ASSERT_FALSE(desktop.settledScreenshot().isNull());
    }

    // Makes GNOME's custom shortcuts hold these of ours (and no other), as
    // GNOME's Settings would.
    void holdOurShortcuts(const QStringList &slotNames)
    {
        const QString base = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
        QStringList paths;
        QList<QStringList> writes;
        for (const QString &slot : slotNames) {
            paths << u'\'' + base + slot + QStringLiteral("/'");
            const QString schema =
                QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + base + slot + u'/';
            writes << QStringList{schema, QStringLiteral("name"), QStringLiteral("Ponderly: ") + slot}
                   << QStringList{schema, QStringLiteral("command"), QStringLiteral("ponderly --") + slot}
                   << QStringList{schema, QStringLiteral("binding"), QStringLiteral("<Control><Alt>d")};
        }
        writes << QStringList{QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                              QStringLiteral("custom-keybindings"), u'[' + paths.join(u',') + u']'};
        for (const QStringList &write : writes) {
            QProcess gsettings;
            gsettings.setProcessEnvironment(desktop.environment);
            gsettings.start(QStringLiteral("gsettings"), QStringList{QStringLiteral("set")} + write);
            ASSERT_TRUE(gsettings.waitForFinished(30000) && gsettings.exitCode() == 0)
                << write.join(u' ').toStdString() << ": " << gsettings.readAllStandardError().toStdString();
        }
    }

    GnomeDesktop desktop;
};

TEST_P(GnomeWindows, WithoutATrayThePopoverIsAWindowOfItsOwnOnThePlatformChosen)
{
    desktop.start({.xwayland = true});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(desktop.isOnBus(QStringLiteral("org.kde.StatusNotifierWatcher")));
    leaveTheOverview();
    ASSERT_FALSE(HasFatalFailure());
    WindowsOnDesktop windows(desktop, GetParam(), QStringLiteral("wayland-gnome"));
    windows.run();
}

// The Hotkeys pane follows GNOME's custom shortcuts: none of ours there,
// some of them (both buttons shown), all of them. Each state is saved to be
// looked at on either platform.
TEST_P(GnomeWindows, TheHotkeysPaneInEachOfItsStates)
{
    desktop.start({.xwayland = true});
    ASSERT_FALSE(HasFatalFailure());
    leaveTheOverview();
    ASSERT_FALSE(HasFatalFailure());
    WindowsOnDesktop windows(desktop, GetParam(), QStringLiteral("wayland-gnome-hotkeys"));
    windows.launch();
    ASSERT_FALSE(HasFatalFailure());
    windows.openSettingsByItsKeys();
    ASSERT_FALSE(HasFatalFailure());
    QImage shown = windows.screenWithSettings();
    const struct {
        const char *name;
        QStringList slotNames;
    } states[] = {
        {"some-added", {QStringLiteral("ponderly-toggle-session")}},
        {"all-added",
         {QStringLiteral("ponderly-toggle-session"), QStringLiteral("ponderly-echo"),
          QStringLiteral("ponderly-assist")}},
        {"none-added", {}},
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.name);
        holdOurShortcuts(state.slotNames);
        ASSERT_FALSE(HasFatalFailure());
        shown = desktop.saveSettledScreenshot(windows.prefix() + u'-' + QLatin1String(state.name), shown, QSize(8, 8));
    }
}

TEST_P(GnomeWindows, WithTheAppIndicatorExtensionTheIconShowsInTheTopBarAndAClickOpensItsMenu)
{
    if (!QFile::exists(GnomeDesktop::appIndicatorPath))
        GTEST_SKIP() << "the AppIndicator extension is not installed (scripts/setup)";
    desktop.start({.xwayland = true, .appIndicator = true});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.isOnBus(QStringLiteral("org.kde.StatusNotifierWatcher")); }, 60000))
        << "the extension keeps the tray items' registry";
    leaveTheOverview();
    ASSERT_FALSE(HasFatalFailure());
    WindowsOnDesktop windows(desktop, GetParam(), QStringLiteral("wayland-gnome-appindicator"));
    windows.atLaunch = QSize(8, 8);
    windows.launch();
    ASSERT_FALSE(HasFatalFailure());

    // The icon is what launching changed on the right of the top bar (its
    // clock stands in the middle), and all it changed: no window opens.
    const QImage &launched = windows.screenAtLaunch();
    const QRect icon = WaylandDesktop::changedArea(windows.emptyScreen(), launched,
                                                   QRect(launched.width() * 2 / 3, 0, launched.width() / 3, 32));
    ASSERT_FALSE(icon.isEmpty()) << "an icon in the top bar";
    EXPECT_EQ(
        WaylandDesktop::changedArea(windows.emptyScreen(), launched, QRect(0, 32, launched.width(), launched.height())),
        QRect());
    ASSERT_TRUE(desktop.click(icon.center(), launched.size()));
    desktop.saveSettledScreenshot(windows.prefix() + QStringLiteral("-icon-clicked"), launched, QSize(150, 150));
}

INSTANTIATE_TEST_SUITE_P(Platforms, GnomeWindows,
                         ::testing::Values(WindowsOnDesktop::Platform::chosenByPonderly,
                                           WindowsOnDesktop::Platform::qtWayland),
                         [](const auto &info) {
                             return WindowsOnDesktop::name(info.param).replace(u'-', u'_').toStdString();
                         });

} // namespace
