// The tray icon's face, the popover window's placement and the switching
// of the activation policy as windows come and go.

#include "PopoverFixture.h"
#include "PopoverWindowLookalike.h"

#include "Core/LogStore.h"
#include "UI/MenuBarContent.h"
#include "UI/MenuBarLabel.h"
#include "UI/MenuBarPopoverWindow.h"
#include "UI/TrayMenu.h"
#include "UI/UIStyle.h"
#include "UI/WindowActivation.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

using State = SessionControllerState;

// Keeps only the WindowActivation messages from the process-wide log that were recorded since the
// given instant.
QStringList activationLog(Instant since)
{
    QStringList out;
    for (const auto &entry : LogStore::instance().entries(since))
        if (entry.category == "WindowActivation")
            out << entry.message;
    return out;
}

// WindowActivation's state is process-wide. The fixture resets the pin, the presence and the
// activator, so each test starts tray-only with its own activation counter.
class WindowActivationTest : public ::testing::Test {
protected:
    WindowActivationTest()
    {
        WindowActivation::startObserving();
        WindowActivation::pinnedWindowShown = false;
        WindowActivation::setPresence(WindowActivation::Presence::trayOnly);
        WindowActivation::activator() = [this] { ++activations; };
        // Entries already logged since that instant are counted and skipped by log(). The list
        // therefore holds only this test's policy changes.
        since = Instant::fromDateTime(QDateTime::currentDateTimeUtc()) - 1;
        skipEarlierEntries = activationLog(since).size();
    }
    // The activator lambda captures this, so it is replaced with a no-op before the fixture goes
    // away.
    ~WindowActivationTest() override
    {
        WindowActivation::pinnedWindowShown = false;
        WindowActivation::activator() = [] {};
    }

    // Several passes let queued notifications run, along with any events they post in turn.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    QStringList log() { return activationLog(since).mid(skipEarlierEntries); }

    Instant since;
    qsizetype skipEarlierEntries = 0;
    int activations = 0;
};

} // namespace

// Idle has no symbol. A paused listening session uses the slashed waveform. The accessibility
// label depends on the state alone, not on paused.
TEST(MenuBarLabel, symbolAndLabelForEveryState)
{
    const struct {
        State state;
        bool paused;
        std::optional<QString> symbol;
        const char *label;
    } cases[] = {
        {State::idle(), false, std::nullopt, "Ponderly — idle"},
        {State::listening(SessionMode::silent), false, "waveform", "Ponderly — listening (Silent Ponder)"},
        {State::listening(SessionMode::echo), true, "waveform.slash", "Ponderly — listening (Echo)"},
        {State::listening(SessionMode::fullAssistant), false, "waveform", "Ponderly — listening (Full Assistant)"},
        {State::escalating(EscalationKind::full), true, "ellipsis.bubble", "Ponderly — thinking"},
        {State::speaking(), false, "speaker.wave.2", "Ponderly — speaking"},
    };
    QWidget sheet;
    auto *row = new QHBoxLayout(&sheet);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MenuBarLabel::symbol(c.state, c.paused), c.symbol);
        EXPECT_EQ(MenuBarLabel::accessibilityLabel(c.state), QString::fromUtf8(c.label));
        const QIcon icon = MenuBarLabel::icon(c.state, c.paused, QApplication::palette());
        EXPECT_FALSE(icon.pixmap(18).isNull());
        auto *label = new QLabel;
        label->setPixmap(icon.pixmap(22));
        row->addWidget(label);
    }
    UIScreenshot::save(sheet, "tray-icons");
}

// Pixels of `icon` drawn over `panel` that stand out from it.
static int pixelsStandingOut(const QIcon &icon, const QColor &panel, int side)
{
    // Filling first means the icon's transparent areas read as panel colour and are not counted.
    QImage over(side, side, QImage::Format_ARGB32);
    over.fill(panel);
    QPainter painter(&over);
    painter.drawPixmap(0, 0, icon.pixmap(side));
    painter.end();
    int count = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (std::abs(QColor(over.pixel(x, y)).lightnessF() - panel.lightnessF()) > 0.35)
                ++count;
    return count;
}

// Whatever the application's palette and whatever the panel's colour, the
// icon shows; trays that load icons by name get the symbolic ones.
TEST(MenuBarLabel, iconReadsOnLightAndDarkPanels)
{
    const State states[] = {State::idle(), State::listening(SessionMode::echo), State::escalating(EscalationKind::echo),
                            State::speaking()};
    const std::pair<const char *, QPalette> palettes[] = {{"light", UIScreenshot::lightPalette()},
                                                          {"dark", UIScreenshot::darkPalette()}};
    // One light and one dark panel colour, used for every palette and state.
    const QColor panels[] = {QColor(0xF2, 0xF2, 0xF2), QColor(0x1C, 0x1C, 0x1E)};
    QWidget sheet;
    auto *grid = new QGridLayout(&sheet);
    grid->setSpacing(0);
    int column = 0;
    for (const auto &[paletteName, palette] : palettes) {
        for (const State &state : states) {
            const QIcon icon = MenuBarLabel::icon(state, false, palette);
            SCOPED_TRACE(std::string(paletteName) + " " + MenuBarLabel::accessibilityLabel(state).toStdString());
            EXPECT_EQ(icon.name(), MenuBarLabel::iconName(state, false));
            EXPECT_TRUE(icon.name().endsWith(QStringLiteral("-symbolic")));
            for (int row = 0; row < 2; ++row) {
                // At least 12 of the 484 pixels of a 22-pixel icon must stand out, on both panels,
                // under both application palettes.
                EXPECT_GE(pixelsStandingOut(icon, panels[row], 22), 12)
                    << "on panel " << panels[row].name().toStdString();
                auto *cell = new QLabel;
                cell->setAutoFillBackground(true);
                QPalette background;
                background.setColor(QPalette::Window, panels[row]);
                cell->setPalette(background);
                cell->setPixmap(icon.pixmap(22));
                cell->setContentsMargins(6, 6, 6, 6);
                grid->addWidget(cell, row, column);
            }
            ++column;
        }
    }
    // Each state's symbol is in the icon theme under that name.
    for (const State &state : states) {
        // Idle has no symbol, so only the states that have one are looked up in the icon theme.
        if (MenuBarLabel::symbol(state, false)) {
            EXPECT_TRUE(QIcon::hasThemeIcon(MenuBarLabel::iconName(state, false)));
        }
    }
    UIScreenshot::save(sheet, "tray-icons-on-panels");
}

// The callbacks are given in the order history, settings, quit, setup. Each appends its name to
// calls.
TEST_F(PopoverTest, trayMenuStartsAndStopsOpensWindowsAndQuits)
{
    QStringList calls;
    TrayMenu menu(controller, {[&] { calls << "history"; }, [&] { calls << "settings"; }, [&] { calls << "quit"; },
                               [&] { calls << "setup"; }});
    const auto texts = [&menu] {
        QStringList shown;
        for (QAction *action : menu.actions())
            if (!action->isSeparator() && action->isVisible())
                shown << action->text();
        return shown;
    };
    EXPECT_EQ(texts(), (QStringList{"Start Session", "Session History", "Settings…", "Quit Ponderly"}));
    // While onboarding is unfinished (its window closed), the menu leads back to it.
    menu.setSetupPending(true);
    // As drawn: "&&" is a literal "&"; a lone one would underline the next letter.
    EXPECT_EQ(texts(),
              (QStringList{"Start Session", "Session History", "Settings…", "Setup && Permissions…", "Quit Ponderly"}));
    // No action text may carry a keyboard mnemonic.
    for (QAction *action : menu.actions())
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
    menu.setupAction()->trigger();
    EXPECT_EQ(calls, QStringList{"setup"});
    calls.clear();
    menu.setSetupPending(false);
    EXPECT_EQ(menu.settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(menu.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    menu.sessionAction()->trigger();
    // Starting and stopping take effect asynchronously, so the test waits on the controller's
    // state before checking the menu text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state().kind() != State::Kind::idle; }, 30000));
    EXPECT_EQ(menu.sessionAction()->text(), "Stop Session");
    UIScreenshot::save(menu, "tray-menu-running");
    menu.sessionAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state().kind() == State::Kind::idle; }, 30000));
    EXPECT_EQ(menu.sessionAction()->text(), "Start Session");
    UIScreenshot::save(menu, "tray-menu-idle");

    menu.historyAction()->trigger();
    menu.settingsAction()->trigger();
    menu.quitAction()->trigger();
    EXPECT_EQ(calls, (QStringList{"history", "settings", "quit"}));
}

// The header's logo is drawn in the text colour, light on a dark window.
TEST_F(PopoverTest, headerLogoFollowsTheTextColour)
{
    // The logo is found as the child whose accessible name is the app's name and whose width is
    // 22.
    MenuBarContent content(controller, preferences, capture, synthesizer);
    QWidget *logo = nullptr;
    for (QWidget *child : content.findChildren<QWidget *>())
        if (child->accessibleName() == QStringLiteral("Ponderly") && child->width() == 22)
            logo = child;
    ASSERT_NE(logo, nullptr);
    const QPalette original = QApplication::palette();
    for (const auto &[name, palette] :
         {std::pair{"light", UIScreenshot::lightPalette()}, std::pair{"dark", UIScreenshot::darkPalette()}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        const QImage drawn = logo->grab().toImage();
        // Pixels that are mostly transparent, or exactly the window colour, are skipped. Only the
        // drawn mark is measured.
        float lightest = 0, darkest = 1;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                if (pixel.alphaF() < 0.9 || pixel == palette.color(QPalette::Window))
                    continue;
                lightest = std::max(lightest, pixel.lightnessF());
                darkest = std::min(darkest, pixel.lightnessF());
            }
        const bool dark = UIStyle::isDark(palette);
        // On a dark palette, some pixel of the mark must be lighter than 0.8; on a light one, some
        // pixel must be darker than 0.2.
        if (dark)
            EXPECT_GT(lightest, 0.8) << darkest;
        else
            EXPECT_LT(darkest, 0.2);
    }
    // Restores the palette saved at the start, so later tests do not inherit the dark one.
    QApplication::setPalette(original);
}

TEST_F(PopoverTest, trayIconFollowsTheSession)
{
    QSystemTrayIcon tray;
    MenuBarLabel label(controller, tray);
    EXPECT_EQ(tray.toolTip(), "Ponderly — idle");
    start(SessionMode::echo);
    EXPECT_EQ(tray.toolTip(), "Ponderly — listening (Echo)");
    const QImage listening = tray.icon().pixmap(18).toImage();
    // Pacing the scripted answer by the fixture's scheduler keeps the controller in its thinking
    // state while the icon is checked.
    backend.setPacing(&scheduler, 1);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("You said it.")}));
    speech.commit("going round in circles");
    speech.setPaused(true); // asks for an echo
    // The tray must show exactly the paused, echo-escalation icon, pixel for pixel.
    EXPECT_EQ(
        tray.icon().pixmap(18).toImage(),
        MenuBarLabel::icon(State::escalating(EscalationKind::echo), true, QApplication::palette()).pixmap(18).toImage());
    EXPECT_EQ(tray.toolTip(), "Ponderly — thinking");
    EXPECT_NE(tray.icon().pixmap(18).toImage(), listening);
    // Pacing is removed before the remaining stream is finished and the session is stopped.
    backend.setPacing(nullptr, 0);
    finishStreaming();
    stop();
    EXPECT_EQ(tray.toolTip(), "Ponderly — idle");
}

// The expected points agree with a 320×400 window centred on the icon, with a 4-pixel gap. Under a
// top icon at x 1000: 1000 + 12 − 160 = 852, and y 24 + 4 = 28. Over a bottom icon: 1056 − 400 − 4
// = 652. Pushed off the right edge: 1920 − 320 − 4 = 1596. At the left edge it stops at x 4. With
// an empty anchor it sits at the pointer: 600 − 160 = 440, and 300 + 5 = 305.
TEST(MenuBarPopoverWindow, placedNextToTheTrayIconInsideTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(320, 400);
    const struct {
        QRect anchor;
        QPoint cursor;
        QPoint at;
    } cases[] = {
        {QRect(1000, 0, 24, 24), {}, QPoint(852, 28)}, // top panel: under the icon, centred
        {QRect(1000, 1056, 24, 24), {}, QPoint(852, 652)}, // bottom panel: over it
        {QRect(1890, 0, 24, 24), {}, QPoint(1596, 28)}, // at the right edge: kept on screen
        {QRect(0, 0, 24, 24), {}, QPoint(4, 28)}, // at the left edge
        {QRect(), QPoint(600, 300), QPoint(440, 305)}, // no geometry: at the pointer
    };
    for (const auto &c : cases)
        EXPECT_EQ(MenuBarPopoverWindow::placement(c.anchor, c.cursor, size, screen), c.at)
            << c.at.x() << "," << c.at.y();
}

TEST_F(PopoverTest, popoverWindowIsFramelessFollowsItsContentAndClosesOnEscape)
{
    auto *content = new MenuBarContent(controller, preferences, capture, synthesizer);
    MenuBarPopoverWindow window(content);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    window.showAt(QRect(100, 0, 24, 24));
    settle();
    EXPECT_TRUE(window.isVisible());
    // The popover is 320 pixels wide, and its height must track the content's height as the
    // session starts.
    EXPECT_EQ(window.width(), 320);
    const int idleHeight = window.height();
    start();
    settle();
    EXPECT_GT(window.height(), idleHeight) << "the running session is taller";
    EXPECT_EQ(window.height(), content->height());
    // The popover does not count as a real window, like the frameless tool window in the presence
    // test.
    EXPECT_FALSE(WindowActivation::isRealWindow(window));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());

    // Another window taking the focus closes it.
    window.showAt(QRect());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    QWidget other;
    other.setWindowTitle("Other");
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
    settle();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowActivationTest, realWindowsCountAsShownUntilTheLastCloses)
{
    // A frameless tool window titled like the app must leave the presence tray-only.
    QWidget popoverLike(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    popoverLike.setWindowTitle("Ponderly");
    popoverLike.show();
    settle();
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::trayOnly);

    QWidget settings;
    settings.setWindowTitle("Ponderly Settings");
    settings.show();
    settings.activateWindow();
    settle();
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::windowShown);
    // Showing the first real window logs one switch to the regular policy and activates once.
    EXPECT_EQ(log(), QStringList{"activation policy → regular"});
    EXPECT_EQ(activations, 1);

    // Another notification while the policy is right: no entry, no activation.
    WindowActivation::refresh();
    settle();
    EXPECT_EQ(log().size(), 1);
    EXPECT_EQ(activations, 1);

    settings.close();
    settle();
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::trayOnly);
    EXPECT_EQ(log(), (QStringList{"activation policy → regular", "activation policy → accessory"}));
    EXPECT_EQ(activations, 1) << "going back to the tray alone activates nothing";
}

// Only a shown, titled, ordinary window or a dialog counts. Untitled, frameless, tool,
// popover-lookalike and hidden windows do not.
TEST_F(WindowActivationTest, whichWindowsCount)
{
    QWidget titled;
    titled.setWindowTitle("Session History");
    QWidget untitled;
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    frameless.setWindowTitle("Frameless");
    QWidget tool(nullptr, Qt::Tool);
    tool.setWindowTitle("Tool");
    QDialog dialog;
    dialog.setWindowTitle("Save");
    PopoverWindowLookalike lookalike;
    lookalike.setWindowTitle("Popover");
    QWidget hidden;
    hidden.setWindowTitle("Hidden");
    for (QWidget *w : std::initializer_list<QWidget *>{&titled, &untitled, &frameless, &tool, &dialog, &lookalike})
        w->show();
    settle();
    EXPECT_TRUE(WindowActivation::isRealWindow(titled));
    EXPECT_FALSE(WindowActivation::isRealWindow(untitled));
    EXPECT_FALSE(WindowActivation::isRealWindow(frameless));
    EXPECT_FALSE(WindowActivation::isRealWindow(tool));
    EXPECT_TRUE(WindowActivation::isRealWindow(dialog));
    EXPECT_FALSE(WindowActivation::isRealWindow(lookalike));
    EXPECT_FALSE(WindowActivation::isRealWindow(hidden));
    // hasVisibleWindow is true when any window in the list counts, here only the dialog.
    EXPECT_FALSE(WindowActivation::hasVisibleWindow({&untitled, &frameless, &tool, &lookalike, &hidden}));
    EXPECT_TRUE(WindowActivation::hasVisibleWindow({&untitled, &dialog}));
}

// With the pin set, the presence stays windowShown with no window open and after a real one
// closes. It returns to tray-only only after the pin is cleared and refresh() is called.
TEST_F(WindowActivationTest, pinKeepsAWindowShownWithNoWindowOpen)
{
    WindowActivation::pinnedWindowShown = true;
    WindowActivation::refresh();
    settle();
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::windowShown);
    QWidget history;
    history.setWindowTitle("Session History");
    history.show();
    settle();
    history.close();
    settle();
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::windowShown);
    WindowActivation::pinnedWindowShown = false;
    WindowActivation::refresh();
    settle();
    EXPECT_EQ(WindowActivation::presence(), WindowActivation::Presence::trayOnly);
}
