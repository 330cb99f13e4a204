/*
 * Checks the settings window's tab bar and the pane each tab shows: the fixed tab order, names,
 * titles and symbols, and that tabs switch by button, by Ctrl+digit shortcut and by accessibility
 * action. Each fixture test builds a fresh SettingsView through makeView, which wires the view's
 * hooks to the fixture. Tests drive it with select() or simulated input and read the result back
 * through selectedTab(), pane() and tabButton(). Leaving a tab is expected to rebuild its pane, so
 * pane pointers are fetched again after every switch.
 */
#include "UI/SettingsView.h"

#include "Backends/LocalBackend.h"
#include "UI/BehaviorSettings.h"
#include "UI/HotkeySettings.h"
#include "UI/MCPSettings.h"
#include "UI/ModelSettings.h"
#include "UI/SettingsFixture.h"
#include "UI/VoiceSettings.h"

#include "Support/SaveDialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QAccessible>
#include <QTest>

namespace {

// Answers every save request with an engaged optional holding a null QString rather than
// std::nullopt, and shows no dialog.
class NoLocationDialog final : public SaveDialog {
public:
    std::optional<QString> exec(const Request &) override { return QString(); }
};

// Fixture whose views count setup requests in setupShown and report the fixture's loginStatus on
// demand.
class SettingsViewTest : public SettingsFixture {
protected:
    // The hooks capture this and point at the dialog member, so the returned view must not outlive
    // the fixture. Resizing to sizeHint gives screenshots and geometry checks the view's preferred
    // size rather than a default one.
    std::unique_ptr<SettingsView> makeView()
    {
        SettingsView::Hooks hooks;
        hooks.showSetup = [this] { ++setupShown; };
        hooks.saveDialog = &dialog;
        hooks.loginStatus = [this] { return loginStatus; };
        auto view = std::make_unique<SettingsView>(*app, hooks);
        view->resize(view->sizeHint());
        return view;
    }
    NoLocationDialog dialog;
    int setupShown = 0;
};

} // namespace

// raw, title and symbol must be consistent for every tab, and tab() must invert rawValue().
TEST(SettingsViewTabs, RawValuesTitlesAndOrder)
{
    using Tab = SettingsView::Tab;
    EXPECT_EQ(SettingsView::allTabs(), (QList<Tab>{Tab::behavior, Tab::model, Tab::mcp, Tab::voice, Tab::hotkeys}));
    const struct {
        Tab tab;
        const char *raw;
        const char *title;
    } tabs[] = {{Tab::behavior, "behavior", "Behavior"},
                {Tab::model, "model", "Model"},
                {Tab::mcp, "mcp", "MCP"},
                {Tab::voice, "voice", "Voice"},
                {Tab::hotkeys, "hotkeys", "Hotkeys"}};
    QSet<QString> symbols;
    for (const auto &c : tabs) {
        EXPECT_EQ(SettingsView::rawValue(c.tab), QLatin1String(c.raw));
        EXPECT_EQ(SettingsView::tab(QLatin1String(c.raw)), c.tab);
        EXPECT_EQ(SettingsView::title(c.tab), QLatin1String(c.title));
        // Each tab's symbol name must resolve to a drawable icon; the raw value is printed when
        // one does not.
        EXPECT_FALSE(UIStyle::symbol(SettingsView::symbol(c.tab)).isNull()) << c.raw;
        symbols.insert(SettingsView::symbol(c.tab));
    }
    // Five entries in the set means no two tabs share a symbol.
    EXPECT_EQ(symbols.size(), 5);
    // Near misses must all be rejected: a title with its capital letter, an empty string, a
    // leading blank and unrelated words. Parsing is therefore exact and case-sensitive.
    for (const char *other : {"Behavior", "", " mcp", "settings", "tab"})
        EXPECT_EQ(SettingsView::tab(QLatin1String(other)), std::nullopt) << other;
}

TEST_F(SettingsViewTest, OpensOnBehaviorAndSwitchesByButtonAndShortcut)
{
    auto view = makeView();
    EXPECT_GE(view->minimumSizeHint().width(), 480);
    EXPECT_GE(view->minimumSizeHint().height(), 420);
    EXPECT_EQ(view->sizeHint(), QSize(560, 520));
    EXPECT_EQ(view->selectedTab(), SettingsView::Tab::behavior);
    EXPECT_NE(qobject_cast<BehaviorSettings *>(view->pane()), nullptr);
    EXPECT_TRUE(view->tabButton(SettingsView::Tab::behavior)->isChecked());

    view->show();
    view->activateWindow();
    // Keyboard shortcuts only reach an active window, so the test waits up to 30 seconds for
    // activation before pressing keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    // Ctrl+3 selects the third tab in allTabs() order, which is mcp.
    QTest::keyClick(view.get(), Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(view->selectedTab(), SettingsView::Tab::mcp);
    EXPECT_NE(qobject_cast<MCPSettings *>(view->pane()), nullptr);
    EXPECT_TRUE(view->tabButton(SettingsView::Tab::mcp)->isChecked());
    EXPECT_FALSE(view->tabButton(SettingsView::Tab::behavior)->isChecked());

    // The selected tab again changes nothing: the same pane stays.
    QWidget *pane = view->pane();
    view->tabButton(SettingsView::Tab::mcp)->click();
    EXPECT_EQ(view->pane(), pane);
    EXPECT_TRUE(view->tabButton(SettingsView::Tab::mcp)->isChecked());

    // The remaining digits are visited in an order that ends back on behavior. Each step then
    // moves away from the previous tab.
    const struct {
        Qt::Key key;
        SettingsView::Tab tab;
        const char *pane;
    } shortcuts[] = {{Qt::Key_2, SettingsView::Tab::model, "ModelSettings"},
                     {Qt::Key_4, SettingsView::Tab::voice, "VoiceSettings"},
                     {Qt::Key_5, SettingsView::Tab::hotkeys, "HotkeySettings"},
                     {Qt::Key_1, SettingsView::Tab::behavior, "BehaviorSettings"}};
    for (const auto &c : shortcuts) {
        QTest::keyClick(view.get(), c.key, Qt::ControlModifier);
        EXPECT_EQ(view->selectedTab(), c.tab);
        // The pane is identified by its class name from the meta-object, so a wrong pane type
        // shows up by name in the failure message.
        EXPECT_STREQ(view->pane()->metaObject()->className(), c.pane);
    }
}

TEST_F(SettingsViewTest, EveryTabSwitchesThroughEachOfItsAccessibleActions)
{
    auto view = makeView();
    view->show();
    const struct {
        SettingsView::Tab tab;
        const char *pane;
    } tabs[] = {{SettingsView::Tab::hotkeys, "HotkeySettings"},
                {SettingsView::Tab::model, "ModelSettings"},
                {SettingsView::Tab::mcp, "MCPSettings"},
                {SettingsView::Tab::voice, "VoiceSettings"},
                {SettingsView::Tab::behavior, "BehaviorSettings"}};
    for (const auto &[tab, paneClass] : tabs) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view->tabButton(tab));
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        // What a screen reader offers on a tab (a checkable button: its toggle).
        const QStringList actionNames = accessible->actionInterface()->actionNames();
        ASSERT_FALSE(actionNames.isEmpty()) << SettingsView::title(tab).toStdString();
        for (const QString &actionName : actionNames) {
            SCOPED_TRACE((actionName + u' ' + SettingsView::title(tab)).toStdString());
            view->select(tab == SettingsView::Tab::behavior ? SettingsView::Tab::voice : SettingsView::Tab::behavior);
            accessible->actionInterface()->doAction(actionName);
            // A press clicks after a short animation.
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->selectedTab() == tab; }, 10000));
            EXPECT_STREQ(view->pane()->metaObject()->className(), paneClass);
            // Exactly one tab button may be checked: the one just selected.
            for (const SettingsView::Tab other : SettingsView::allTabs())
                EXPECT_EQ(view->tabButton(other)->isChecked(), other == tab)
                    << SettingsView::title(other).toStdString();
        }
    }
    // Toggling the selected tab leaves it selected, its pane in place.
    QWidget *pane = view->pane();
    // A toggle on the already checked tab must not uncheck it or rebuild its pane.
    QAccessible::queryAccessibleInterface(view->tabButton(SettingsView::Tab::behavior))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(view->tabButton(SettingsView::Tab::behavior)->isChecked());
    EXPECT_EQ(view->pane(), pane);
}

TEST_F(SettingsViewTest, ModelTabFollowsTheApplicationsLanguageModel)
{
    auto view = makeView();
    view->select(SettingsView::Tab::model);
    auto *pane = qobject_cast<ModelSettings *>(view->pane());
    ASSERT_NE(pane, nullptr);
    // The fixture's hub refuses connections, so the model failed to download.
    ASSERT_TRUE(app->backend().modelState().isFailed());
    // The label text must equal failureText for LocalBackend's model title, so the pane reads its
    // text from the backend's model state.
    EXPECT_EQ(pane->stateLabel()->text(), app->backend().modelState().failureText(LocalBackend::modelTitle()));
    EXPECT_FALSE(pane->retryButton()->isHidden());
    UIScreenshot::save(*view, QStringLiteral("settings-window-model-failed"));

    // Retry moves the state to preparing, which shows the progress bar and hides the retry button.
    pane->retryButton()->click();
    EXPECT_TRUE(app->backend().modelState().isPreparing());
    EXPECT_FALSE(pane->progressBar()->isHidden());
    EXPECT_TRUE(pane->retryButton()->isHidden());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll advances the fixture's scheduler by half a second. The download attempt
            // therefore progresses until it fails again against the refusing hub, which brings the
            // retry button back.
            scheduler.advance(0.5);
            return app->backend().modelState().isFailed();
        },
        30000));
    EXPECT_FALSE(pane->retryButton()->isHidden());
}

TEST_F(SettingsViewTest, LeavingATabDiscardsItsViewState)
{
    auto view = makeView();
    auto *behavior = qobject_cast<BehaviorSettings *>(view->pane());
    // Exporting shows the diagnostics note, the piece of view state that must not survive a tab
    // switch.
    behavior->exportDiagnostics();
    ASSERT_FALSE(behavior->diagnosticsNoteLabel()->isHidden());

    view->select(SettingsView::Tab::model);
    view->select(SettingsView::Tab::behavior);
    // The pane is fetched again because leaving behavior replaced it; the new pane starts with the
    // note hidden.
    behavior = qobject_cast<BehaviorSettings *>(view->pane());
    ASSERT_NE(behavior, nullptr);
    EXPECT_TRUE(behavior->diagnosticsNoteLabel()->isHidden());
}

TEST_F(SettingsViewTest, ScreenshotsOfEveryTab)
{
    auto view = makeView();
    view->show();
    for (SettingsView::Tab tab : SettingsView::allTabs()) {
        view->select(tab);
        UIScreenshot::save(*view, QStringLiteral("settings-window-") + SettingsView::rawValue(tab));
    }
    // The smallest window still shows every tab.
    view->resize(view->minimumSize());
    UIScreenshot::save(*view, QStringLiteral("settings-window-minimum"));
    for (SettingsView::Tab tab : SettingsView::allTabs())
        EXPECT_TRUE(view->rect().contains(view->tabButton(tab)->geometry()))
            << SettingsView::rawValue(tab).toStdString();
}
