// Ponderly's windows on KDE Plasma 5.27's own stack, as the project installs
// it: kwin alone, without plasmashell, so without a tray. Screenshots of
// what the user sees, with Qt on Xwayland (Ponderly's choice) and on Qt's
// own Wayland platform.

#include "PlasmaDesktop.h"
#include "Wayland/WindowsOnDesktop.h"

namespace {

class PlasmaWindows : public ::testing::TestWithParam<WindowsOnDesktop::Platform> {
protected:
    void SetUp() override
    {
        if (const QString missing = PlasmaDesktop::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        desktop.start(true);
        ASSERT_FALSE(HasFatalFailure());
    }

    PlasmaDesktop desktop;
};

TEST_P(PlasmaWindows, WithoutATrayThePopoverIsAWindowOfItsOwnOnThePlatformChosen)
{
    // Plasma's tray lives in plasmashell, whose kded module also keeps the
    // tray items' registry: neither is here.
    EXPECT_FALSE(desktop.isOnBus(QStringLiteral("org.kde.StatusNotifierWatcher")));
    WindowsOnDesktop windows(desktop, GetParam(), QStringLiteral("wayland-kde"));
    windows.run();
}

INSTANTIATE_TEST_SUITE_P(Platforms, PlasmaWindows,
                         ::testing::Values(WindowsOnDesktop::Platform::chosenByPonderly,
                                           WindowsOnDesktop::Platform::qtWayland),
                         [](const auto &info) {
                             return WindowsOnDesktop::name(info.param).replace(u'-', u'_').toStdString();
                         });

} // namespace
