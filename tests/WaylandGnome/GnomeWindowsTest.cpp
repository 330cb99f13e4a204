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
