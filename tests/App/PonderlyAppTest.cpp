// The application's windows under the offscreen platform, which has no
// system tray: the popover's content opens as a window at launch, and the
// history and settings windows open by identifier, one of each.

#include "AppStateFixture.h"
#include "PonderlyApp.h"

#include "Session/SessionController.h"

#include "UI/MenuBarContent.h"
#include "UI/OnboardingView.h"
#include "UI/OnboardingWindow.h"
#include "UI/PlainButton.h"

#include <QLabel>

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

namespace {

// Onboarding is marked complete before build() so that most launches show no onboarding window.
// Tests that want it set the preference back to false after construction, and it still opens at
// launch(), so the preference is read at launch.
class PonderlyAppTest : public AppStateTest {
protected:
    PonderlyAppTest()
    {
        preferences.setHasCompletedOnboarding(true);
        build();
        scenes = std::make_unique<PonderlyApp>(*app);
    }
    // Resetting here destroys the PonderlyApp in the derived destructor, before the base fixture's
    // members go, so the app object it was built from outlives it.
    ~PonderlyAppTest() override { scenes.reset(); }

    std::unique_ptr<PonderlyApp> scenes;
};

TEST_F(PonderlyAppTest, WithoutATrayThePopoverIsAWindowFromLaunch)
{
    // Every tray-less expectation below depends on the offscreen platform reporting no system
    // tray.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    scenes->launch();
    QWidget *popover = scenes->popover();
    ASSERT_NE(popover, nullptr);
    EXPECT_FALSE(scenes->hasTrayIcon());
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->windowTitle(), QStringLiteral("Ponderly"));
    EXPECT_FALSE(popover->windowFlags().testFlag(Qt::FramelessWindowHint)) << "a normal window the user can find";
    EXPECT_NE(popover->findChild<MenuBarContent *>(), nullptr);

    // A second launch asks for it; it stays the one window.
    popover->hide();
    // showPopover re-shows the existing widget; the pointer comparison below proves no second
    // popover was made.
    scenes->showPopover();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(scenes->popover(), popover);
}

TEST_F(PonderlyAppTest, WindowsOpenByIdentifierOnceEach)
{
    scenes->launch();
    struct Case {
        QString identifier;
        QString title;
        QSize size;
        QSize smallest;
    };
    // The smallest column is a lower bound on the minimum size. Settings has 0×0 there, so for
    // that window only the upper bound, minimum no larger than the opened size, is checked.
    const Case cases[] = {
        {QStringLiteral("history"), QStringLiteral("Session History"), QSize(820, 560), QSize(640, 420)},
        {QStringLiteral("settings"), QStringLiteral("Ponderly Settings"), QSize(560, 520), QSize(0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        scenes->openWindow(c.identifier);
        QPointer<QWidget> window = scenes->window(c.identifier);
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), c.title);
        EXPECT_EQ(window->size(), c.size);
        EXPECT_GE(window->minimumWidth(), c.smallest.width());
        EXPECT_GE(window->minimumHeight(), c.smallest.height());
        EXPECT_LE(window->minimumWidth(), c.size.width());
        EXPECT_LE(window->minimumHeight(), c.size.height());

        scenes->openWindow(c.identifier);
        EXPECT_EQ(scenes->window(c.identifier), window.data()) << "the open window comes forward";

        // Closed, it is gone; opened again, it is a new one.
        window->close();
        // The closed window may be deleted on a later event-loop turn, so the QPointer is polled
        // for up to 2000 ms until it becomes null.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
        EXPECT_EQ(scenes->window(c.identifier), nullptr);
        scenes->openWindow(c.identifier);
        EXPECT_NE(scenes->window(c.identifier), nullptr);
        // The reopened window is closed so it is not left open during the later checks.
        scenes->window(c.identifier)->close();
    }

    // "onboarding" is not one of the identifiers openWindow knows, so window() stays null.
    scenes->openWindow(QStringLiteral("onboarding"));
    EXPECT_EQ(scenes->window(QStringLiteral("onboarding")), nullptr) << "only the two windows have identifiers";
    // Closing the last window does not end the application on its own; quitting goes through the
    // explicit paths tested below.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

TEST_F(PonderlyAppTest, ThePopoverFooterAndCtrlCommaOpenTheirWindows)
{
    scenes->launch();
    auto *content = scenes->popover()->findChild<MenuBarContent *>();
    ASSERT_NE(content, nullptr);
    content->historyButton()->click();
    EXPECT_NE(scenes->window(QStringLiteral("history")), nullptr);

    QWidget *history = scenes->window(QStringLiteral("history"));
    history->activateWindow();
    // Key clicks go to the active window, so the shortcut is sent only once the history window has
    // activation; Ctrl+comma thus works from a window other than the popover.
    ASSERT_TRUE(QTest::qWaitForWindowActive(history));
    QTest::keyClick(history, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(scenes->window(QStringLiteral("settings")), nullptr) << "Ctrl+, opens the settings";
    EXPECT_TRUE(scenes->window(QStringLiteral("settings"))->isVisible());
}

TEST_F(PonderlyAppTest, OnboardingOpensAtLaunchOnlyUntilItIsCompleted)
{
    preferences.setHasCompletedOnboarding(false);
    scenes->launch();
    // Onboarding appears on a later event-loop turn, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([] { return OnboardingWindow::window() != nullptr; }, 2000));
    EXPECT_TRUE(OnboardingWindow::window()->isVisible());
    OnboardingWindow::close();
    // Lets the close take effect before the second launch checks for the window.
    QCoreApplication::processEvents();

    // The next launch, with onboarding done.
    preferences.setHasCompletedOnboarding(true);
    // A second PonderlyApp on the same application state stands for the next launch while the
    // first still exists.
    auto later = std::make_unique<PonderlyApp>(*app);
    later->launch();
    // The 50 ms wait gives a deferred presentation time to happen, so the null check proves none
    // was queued.
    QTest::qWait(50); // the window would be presented on a later turn
    EXPECT_EQ(OnboardingWindow::window(), nullptr);
}

TEST_F(PonderlyAppTest, CtrlWAndEscapeCloseTheWindows)
{
    scenes->launch();
    for (const QString &identifier : {QStringLiteral("history"), QStringLiteral("settings")}) {
        // Two windows crossed with two key sequences make four cases; each case reopens the window
        // because the previous one closed it.
        for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
            SCOPED_TRACE((identifier + u' ' + keys.toString()).toStdString());
            scenes->openWindow(identifier);
            QPointer<QWidget> window = scenes->window(identifier);
            ASSERT_TRUE(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::keySequence(window.data(), keys);
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
        }
    }
}

TEST_F(PonderlyAppTest, WithoutATrayClosingThePopoverWindowQuits)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    scenes->launch();
    auto *content = scenes->popover()->findChild<MenuBarContent *>();
    ASSERT_NE(content, nullptr);
    int quits = 0;
    // Quit is replaced by a counter so closing the popover counts calls instead of ending the test
    // run.
    content->quit = [&quits] { ++quits; };
    scenes->openWindow(QStringLiteral("settings"));
    scenes->window(QStringLiteral("settings"))->close();
    EXPECT_EQ(quits, 0) << "other windows close as usual";
    // Only the popover's close calls quit, and exactly once; the settings close above called it
    // zero times.
    scenes->popover()->close();
    EXPECT_EQ(quits, 1);
}

TEST_F(PonderlyAppTest, QuitLeavesTheEventLoopWhateverWindowsAreOpen)
{
    // Quitting asks no window to close first; onboarding stays as it was.
    preferences.setHasCompletedOnboarding(false);
    scenes->launch();
    ASSERT_TRUE(QTest::qWaitFor([] { return OnboardingWindow::window() != nullptr; }, 2000));
    scenes->openWindow(QStringLiteral("history"));
    scenes->openWindow(QStringLiteral("settings"));
    auto *content = scenes->popover()->findChild<MenuBarContent *>();
    ASSERT_NE(content, nullptr);

    struct Case {
        const char *name;
        std::function<void()> press;
    };
    const Case cases[] = {
        {"Quit Ponderly", [content] { content->quitButton()->click(); }},
        {"Ctrl+Q", [content] { QTest::keyClick(content->window(), Qt::Key_Q, Qt::ControlModifier); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        content->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(content->window()));
        // exec() returns 0 only if the press quit the loop; 99 means the 10 s deadline fired
        // first.
        constexpr int gaveUp = 99;
        // The press must run while exec()'s loop is running, so it is queued with a zero timeout
        // and content as its context object.
        QTimer::singleShot(0, content, c.press);
        // Only a quit that did not happen meets this deadline.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(gaveUp); });
        deadline.start(10000);
        EXPECT_EQ(QApplication::exec(), 0);
        // The onboarding window still exists after exec() returns, so quitting closed nothing.
        EXPECT_NE(OnboardingWindow::window(), nullptr) << "nothing was closed first";
    }
    OnboardingWindow::close();
}

// The tray menu names Ctrl+Q beside Quit; every window honours it.
TEST_F(PonderlyAppTest, CtrlQQuitsFromEveryWindow)
{
    preferences.setHasCompletedOnboarding(false);
    scenes->launch();
    ASSERT_TRUE(QTest::qWaitFor([] { return OnboardingWindow::window() != nullptr; }, 2000));
    auto *content = scenes->popover()->findChild<MenuBarContent *>();
    ASSERT_NE(content, nullptr);
    int quits = 0;
    // With quit counted instead of run, Ctrl+Q can be pressed in all four windows without the
    // application ending.
    content->quit = [&quits] { ++quits; };

    const struct {
        const char *name;
        std::function<QWidget *()> open;
    } windows[] = {
        {"popover", [&] { return scenes->popover(); }},
        {"onboarding", [] { return OnboardingWindow::window(); }},
        {"history",
         [&] {
             scenes->openWindow(QStringLiteral("history"));
             return scenes->window(QStringLiteral("history"));
         }},
        {"settings",
         [&] {
             scenes->openWindow(QStringLiteral("settings"));
             return scenes->window(QStringLiteral("settings"));
         }},
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(w.name);
        QWidget *window = w.open();
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        const int before = quits;
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        // Each window's Ctrl+Q must add exactly one call, so no window may handle the shortcut
        // twice or not at all.
        EXPECT_EQ(quits, before + 1);
    }
    OnboardingWindow::close();
}

// A start refused for want of the speech model, from a hot key while the
// popover is put away, brings the popover forward with the reason.
TEST_F(PonderlyAppTest, ARefusedStartFromAHotKeyShowsThePopoverWithItsReason)
{
    // The speech model stays in its download however long the presses take.
    ASSERT_NE(recognizer, nullptr);
    // With the download gate closed, the speech model never finishes, so every start attempt is
    // refused.
    recognizer->inner.downloadGate.close();
    scenes->launch();
    QWidget *popover = scenes->popover();
    auto *content = popover->findChild<MenuBarContent *>();
    ASSERT_NE(content, nullptr);
    // Quit is made a no-op so no quit path can end the test while the presses run.
    content->quit = [] {};
    // The popover is hidden first, so only the refusal can make it visible again.
    popover->hide();

    // The second press checks that an identical refusal is shown again rather than suppressed.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press == 0 ? "first refusal" : "the same refusal again");
        shortcuts.press(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
        EXPECT_TRUE(content->errorLabel()->isVisible());
        EXPECT_EQ(content->errorLabel()->text(),
                  QStringLiteral("The speech model is still downloading. Ponderly will be ready in a moment."));
        // A refused start leaves the session idle.
        EXPECT_TRUE(app->session().state().isIdle());
        popover->hide();
    }
}

// Closing a first onboarding puts it aside: it goes, onboarding stays
// unfinished, and it comes back when asked for.
TEST_F(PonderlyAppTest, ClosingAnUnfinishedOnboardingPutsItAsideUntilItIsAskedFor)
{
    preferences.setHasCompletedOnboarding(false);
    scenes->launch();
    ASSERT_TRUE(QTest::qWaitFor([] { return OnboardingWindow::window() != nullptr; }, 2000));
    QPointer<QWidget> first = OnboardingWindow::window();
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    first->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return OnboardingWindow::window() == nullptr; }, 2000));
    // Closing the window does not mark onboarding complete.
    EXPECT_FALSE(preferences.hasCompletedOnboarding());
    EXPECT_TRUE(scenes->popover()->isVisible()) << "Ponderly itself stays";

    scenes->openWindow(QStringLiteral("settings"));
    // Onboarding is shown again directly while the settings window is open, to prove that putting
    // it aside did not block a later request.
    OnboardingWindow::show(preferences, app->speech(), app->synthesizer(), app->backend(),
                           QStringLiteral("Qwen3.5-4B"));
    ASSERT_TRUE(QTest::qWaitFor([] { return OnboardingWindow::window() != nullptr; }, 2000));
    EXPECT_TRUE(OnboardingWindow::window()->isVisible());
    OnboardingWindow::close();
}

// Without a tray the popover is a window of its own: onboarding opens
// beside it, not over it, and says where Ponderly is.
TEST_F(PonderlyAppTest, WithoutATrayOnboardingStandsBesideThePopoverAndSaysWherePonderlyIs)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    preferences.setHasCompletedOnboarding(false);
    scenes->launch();
    ASSERT_TRUE(QTest::qWaitFor([] { return OnboardingWindow::window() != nullptr; }, 2000));
    QWidget *onboarding = OnboardingWindow::window();
    QWidget *popover = scenes->popover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->isVisible() && popover->isVisible(); }, 2000));
    // The frames must not overlap; on failure the message prints both positions and sizes.
    EXPECT_FALSE(onboarding->frameGeometry().intersects(popover->frameGeometry()))
        << "onboarding " << onboarding->frameGeometry().x() << "," << onboarding->frameGeometry().y() << " "
        << onboarding->width() << "x" << onboarding->height() << ", popover " << popover->frameGeometry().x() << ","
        << popover->frameGeometry().y() << " " << popover->width() << "x" << popover->height();
    const QString intro = OnboardingWindow::view()->introductionLabel()->text();
    // The introduction points to the window by name and never mentions a tray, since there is
    // none.
    EXPECT_TRUE(intro.contains(QStringLiteral("“Ponderly” window"))) << intro.toStdString();
    EXPECT_FALSE(intro.contains(QStringLiteral("tray"))) << intro.toStdString();
    OnboardingWindow::close();
}

} // namespace
