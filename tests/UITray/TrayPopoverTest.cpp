// Under the test X server with a window manager and an XEmbed tray: a click
// on the tray icon opens the popover next to the icon, and the start/stop
// hot key still works while the popover is open.

#include "UI/PopoverFixture.h"

#include "Hotkeys/HotkeyManager.h"
#include "SystemGlobalShortcuts.h"
#include "UI/MenuBarContent.h"
#include "UI/MenuBarLabel.h"
#include "UI/MenuBarPopoverWindow.h"
#include "support/ChildProcess.h"
#include "support/PixelMeasures.h"
#include "support/XEmbedTray.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <memory>

namespace {

// How far around the popover the screen is looked at.
constexpr int margin = 24;

QString xdotool(const QStringList &arguments, int *exitCode = nullptr)
{
    return XEmbedTray::xdotool(QProcessEnvironment::systemEnvironment(), arguments, exitCode, 10000);
}

class TrayPopoverTest : public PopoverTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the test X server (run under scripts/with-test-services)";
        m_windowManager = std::make_unique<ChildProcess>(QStringLiteral("openbox"), QStringLiteral("openbox"),
                                                         QStringList{}, QProcessEnvironment::systemEnvironment());
        // The tray docks into a running window manager's desktop.
        const bool managed = QTest::qWaitFor(
            [] {
                int code = -1;
                xdotool({QStringLiteral("get_desktop")}, &code);
                return code == 0;
            },
            30000);
        ASSERT_TRUE(managed) << m_windowManager->report().toStdString();
        const QString trayFailure = m_tray.start(QProcessEnvironment::systemEnvironment(), 30000);
        ASSERT_TRUE(trayFailure.isEmpty()) << "trayer did not map its window: " << trayFailure.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000));
    }
    void TearDown() override
    {
        m_tray.stop();
        m_windowManager.reset();
    }

    std::unique_ptr<ChildProcess> m_windowManager;
    XEmbedTray m_tray;
};

} // namespace

TEST_F(TrayPopoverTest, clickOnTheIconOpensThePopoverBesideItAndTheHotKeyStillWorks)
{
    QSystemTrayIcon tray;
    MenuBarLabel label(controller, tray);
    auto *content = new MenuBarContent(controller, preferences, capture, synthesizer);
    MenuBarPopoverWindow popover(content);
    QObject::connect(&tray, &QSystemTrayIcon::activated, &popover, [&](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            popover.toggleAt(tray.geometry());
    });
    tray.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.geometry().isValid() && !tray.geometry().isEmpty(); }, 30000))
        << "the icon was not docked in the tray";
    // The tray moves a new icon into its place after docking it.
    QRect icon;
    QElapsedTimer unchanged;
    unchanged.start();
    const bool settled = QTest::qWaitFor(
        [&] {
            const QRect now = tray.geometry();
            if (now != icon) {
                icon = now;
                unchanged.restart();
            }
            return !icon.isEmpty() && unchanged.elapsed() >= 500;
        },
        30000);
    ASSERT_TRUE(settled) << "the icon kept moving in the tray";

    HotkeyManager hotkeys(systemGlobalShortcuts());
    int presses = 0;
    hotkeys.handlers[HotkeyManager::Action::startStop] = [&] {
        ++presses;
        controller.toggleSession();
    };
    hotkeys.registerCombo(Preferences::defaultStartStopHotkey, HotkeyManager::Action::startStop);
    ASSERT_TRUE(hotkeys.isRegistered(HotkeyManager::Action::startStop));

    // The screen as it is without the popover, over a light backdrop: without
    // a compositing manager whatever a window leaves unpainted shows as black
    // (as the bare root window is).
    QWidget backdrop(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    backdrop.setAutoFillBackground(true);
    QPalette light = backdrop.palette();
    light.setColor(QPalette::Window, QColor(0xE8, 0xE4, 0xD8));
    backdrop.setPalette(light);
    // Clear of the tray along the top, so that the click still reaches it.
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 2 * icon.bottom() + 2, 0, 0));
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop, 30000));
    QImage before;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            before = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return before.pixelColor(backdrop.geometry().center()) == light.color(QPalette::Window);
        },
        30000))
        << "the backdrop never showed: " << qPrintable(before.pixelColor(backdrop.geometry().center()).name()) << " at "
        << backdrop.geometry().center().x() << "," << backdrop.geometry().center().y();
    xdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover.isVisible(); }, 30000)) << "a click on the icon opens the popover";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A tray at the top edge: the popover hangs just under the icon, and
    // as near to it sideways as the screen allows (once the window manager
    // has placed it).
    const int under = icon.bottom() + 1 + MenuBarPopoverWindow::gap;
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(popover.frameGeometry().top() - under) <= 2; }, 30000));
    const QRect placed = popover.frameGeometry();
    EXPECT_EQ(placed.width(), 320);
    EXPECT_NEAR(placed.top(), under, 2) << "icon " << icon.y() << "+" << icon.height();
    EXPECT_TRUE((placed.left() <= icon.center().x() && icon.center().x() <= placed.right())
                || placed.right() >= screen.right() - 2 * MenuBarPopoverWindow::gap)
        << "icon x " << icon.center().x() << ", popover " << placed.left() << "–" << placed.right();

    // Beside and below the popover the screen is as it was: nothing of the
    // window (a margin, a shadow) is drawn outside its frame.
    QImage after;
    int changed = 0;
    const QRect around = placed.adjusted(-margin, 0, margin, margin).intersected(backdrop.geometry());
    const bool steady = QTest::qWaitFor(
        [&] {
            after = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            changed = 0;
            for (int y = around.top(); y <= around.bottom(); ++y) {
                for (int x = around.left(); x <= around.right(); ++x)
                    changed += !placed.contains(x, y) && after.pixel(x, y) != before.pixel(x, y);
            }
            // Once the popover itself is painted.
            return changed == 0 && after.pixel(placed.center()) != before.pixel(placed.center());
        },
        30000);
    EXPECT_TRUE(steady) << changed << " pixels beside or below the popover changed";
    // Its own edges are its background: no margin left unpainted inside
    // the frame either.
    const QColor background = popover.palette().color(QPalette::Window);
    const QRect edges[] = {QRect(placed.left(), placed.bottom() - 3, placed.width(), 4),
                           QRect(placed.right() - 3, placed.top(), 4, placed.height())};
    for (const QRect &edge : edges) {
        const QColor seen = PixelMeasures::meanInk(after.copy(edge.intersected(screen)));
        EXPECT_LT(PixelMeasures::distance(seen, background), 0.2)
            << qPrintable(seen.name()) << " at the popover's edge";
    }
    after.copy(around).save(UIScreenshot::directory() + QStringLiteral("/tray-popover-on-screen.png"));

    // The start/stop hot key while the popover is open.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("ok")}));
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+alt+d")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 30000)) << "the hot key did not arrive";
    scheduler.runPending();
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.state().isListening(); }, 30000));
    settle();
    if (popover.isVisible())
        UIScreenshot::save(popover, QStringLiteral("tray-popover-listening"));
    hotkeys.unregister(HotkeyManager::Action::startStop);
}
