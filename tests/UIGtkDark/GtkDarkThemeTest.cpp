// The windows under Qt's GTK platform theme with GTK's dark Adwaita, on the
// test X server: the palette and the icon theme come from GTK, as on a GNOME
// desktop set to dark. Every symbol and control must still stand out from
// the window. The screenshots (build/artifacts/ui/gtk-dark-*.png) show the
// windows as such a desktop shows them, in its palette and no other.

#include "UI/HistoryFixture.h"
#include "UI/PopoverFixture.h"
#include "UI/ModeSegments.h"
#include "UI/SettingsFixture.h"

#include "UI/ActiveSessionSection.h"
#include "UI/BackendStatusLine.h"
#include "UI/ContrastStyle.h"
#include "UI/MenuBarContent.h"
#include "UI/ModelRow.h"
#include "UI/ModelStatus.h"
#include "UI/OnboardingView.h"
#include "UI/PlainButton.h"
#include "UI/SessionHistoryView.h"
#include "UI/SettingsView.h"
#include "UI/UIStyle.h"
#include "support/PixelMeasures.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QToolButton>

namespace {

// WCAG's least contrast for the parts of a control a person must see.
constexpr double visible = 3.0;

// The application's own style over the theme's, as at launch.
void lookLikeTheApplication()
{
    // Installs the application's own style before the check, so every test sees the windows as the
    // application draws them.
    ContrastStyle::install();
    // The tests only mean something under GTK's dark palette. The message names the environment
    // settings that produce it.
    ASSERT_TRUE(UIStyle::isDark(QApplication::palette()))
        << "GTK's dark palette is not in effect (QT_QPA_PLATFORMTHEME=gtk3 needs qt6-gtk-platformtheme, "
           "GTK_THEME=Adwaita:dark)";
}

void shown(QWidget &widget)
{
    widget.show();
    // Waits up to 30000 ms for the window to be exposed, so grabs show real themed drawing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget, 30000));
}

class GtkDarkHistoryTest : public HistoryTest {
protected:
    void SetUp() override { lookLikeTheApplication(); }
};

class GtkDarkSettingsTest : public SettingsFixture {
protected:
    void SetUp() override { lookLikeTheApplication(); }
};

class GtkDarkPopoverTest : public PopoverTest {
protected:
    void SetUp() override { lookLikeTheApplication(); }
};

} // namespace

TEST_F(GtkDarkHistoryTest, TheSelectedSessionsDeleteIsDrawnInRed)
{
    // One saved session gives the list a row to select.
    savedSession();
    SessionHistoryView view(services());
    shown(view);
    // Selecting the first row is what shows the delete action.
    view.list()->setCurrentIndex(view.list()->model()->index(0, 0));
    ASSERT_TRUE(view.deleteAction()->isVisible());
    auto *remove = view.findChild<QToolButton *>(QStringLiteral("deleteButton"));
    ASSERT_NE(remove, nullptr);
    const QPalette palette = remove->palette();
    // Averages the icon's drawn pixels into one ink colour. It must sit within 0.15 of the
    // palette's system red and reach 3:1 against the window.
    const QColor ink = PixelMeasures::meanInk(remove->icon().pixmap(QSize(16, 16)).toImage());
    EXPECT_LT(PixelMeasures::distance(ink, UIStyle::color(UIStyle::SystemColor::red, palette)), 0.15)
        << qPrintable(ink.name());
    EXPECT_GE(PixelMeasures::contrast(ink, palette.color(QPalette::Window)), visible) << qPrintable(ink.name());
    UIScreenshot::saveAsShown(view, QStringLiteral("gtk-dark-history"));
}

TEST_F(GtkDarkSettingsTest, CheckBoxesStandOutOnEveryPane)
{
    SettingsView::Hooks hooks;
    hooks.loginStatus = [this] { return loginStatus; };
    SettingsView view(*app, hooks);
    view.resize(view.sizeHint());
    shown(view);
    int boxes = 0;
    // Every tab is selected in turn. processEvents lets its pane show before its check boxes are
    // looked at.
    for (SettingsView::Tab tab : SettingsView::allTabs()) {
        view.select(tab);
        QCoreApplication::processEvents();
        for (QCheckBox *box : view.findChildren<QCheckBox *>()) {
            // findChildren also returns check boxes on panes that are not showing, so hidden ones
            // are skipped.
            if (!box->isVisible())
                continue;
            SCOPED_TRACE((SettingsView::rawValue(tab) + QLatin1Char(' ') + box->text()).toStdString());
            QStyleOptionButton option;
            option.initFrom(box);
            // The style's own indicator rectangle, so only the box part is measured and not its
            // text.
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const QImage pixels = box->grab().toImage();
            // The strongest contrast of any indicator pixel against the window must reach 3:1.
            EXPECT_GE(PixelMeasures::strongestContrast(pixels, indicator, box->palette().color(QPalette::Window)),
                      visible);
            ++boxes;
        }
        UIScreenshot::saveAsShown(view, QStringLiteral("gtk-dark-settings-") + SettingsView::rawValue(tab));
    }
    // Keeps the test from passing when no visible box was checked at all.
    EXPECT_GT(boxes, 0) << "no pane showed a check box";
}

TEST_F(GtkDarkPopoverTest, OnboardingsProgressTroughAndFailedRowsStandOut)
{
    ModelStatus speech, language, voice;
    speech.setName(QStringLiteral("Whisper small.en"));
    language.setName(QStringLiteral("Qwen3.5-4B"));
    voice.setName(QStringLiteral("eSpeak NG"));
    // One row of each kind: speech failed, language downloading at 30 %, voice ready.
    speech.setState(ModelState::failed(QStringLiteral("The model hub could not be reached: Connection refused")));
    language.setState(ModelState::preparing());
    ModelDownloadProgress progress;
    progress.fraction = 0.3;
    progress.downloadedBytes = 780'000'000;
    progress.bytesPerSecond = 12'400'000;
    progress.totalFiles = 1;
    language.setProgress(progress);
    voice.setState(ModelState::ready());
    MicrophoneAccess microphone;
    microphone.status = [] { return Permissions::Status::granted; };
    OnboardingView view(
        preferences, speech, language, voice, [] {}, microphone);
    shown(view);
    settle();

    // Row 1 is the language model, the only one with a progress bar here.
    QProgressBar *bar = view.modelRow(1)->progressBar();
    ASSERT_TRUE(bar->isVisible());
    // The empty part of the trough, right of the 30 % filled.
    const QImage trough = bar->grab().toImage();
    // Measures from 60 % to the right edge, well past the 30 % fill. For a 200 px bar, that is x
    // 120 with width 80.
    const QRect empty(bar->width() * 6 / 10, 0, bar->width() * 4 / 10, bar->height());
    EXPECT_GE(PixelMeasures::strongestContrast(trough, empty, bar->palette().color(QPalette::Window)), visible);
    // Row 0 is the failed speech model. Its title text must reach 3:1 against its window colour.
    QLabel *failure = view.modelRow(0)->titleLabel();
    EXPECT_GE(PixelMeasures::contrast(failure->palette().color(QPalette::WindowText),
                                      failure->palette().color(QPalette::Window)),
              visible);
    UIScreenshot::saveAsShown(view, QStringLiteral("gtk-dark-onboarding"));
}

TEST_F(GtkDarkPopoverTest, PopoverScreenshot)
{
    MenuBarContent content(controller, preferences, capture, synthesizer);
    shown(content);
    settle();
    // The popover content inherits GTK's dark palette.
    EXPECT_TRUE(UIStyle::isDark(content.palette()));
    UIScreenshot::saveAsShown(content, QStringLiteral("gtk-dark-popover"));
}

// The language model's line in both places the popover shows it: failed,
// with its way on, while no session runs; downloading under a session.
TEST_F(GtkDarkPopoverTest, TheBackendLineAndItsWayOnStandOut)
{
    preferences.setDefaultSessionMode(SessionMode::echo);
    // The repeated sentence makes a long failure reason, so the retry button is tested beside
    // lengthy text.
    const QString reason =
        QStringLiteral(
            "The model hub does not have the repository unsloth/Qwen3.5-4B-GGUF at revision main (HTTP 404). ")
        + QStringList(8, QStringLiteral("Repository not found or access denied.")).join(' ');
    backend.setUnavailability(
        BackendUnavailability{QStringLiteral("The language model (Qwen3.5-4B) could not be loaded: ") + reason, true});
    // Notifies the controller before the popover is built, so the content starts from the failed
    // state.
    controller.backendStatusChanged();
    MenuBarContent content(controller, preferences, capture, synthesizer);
    shown(content);
    settle();
    // As the popover's window does: it follows its content's size.
    content.adjustSize();
    settle();
    BackendStatusLine *line = content.idleBackendLine();
    ASSERT_TRUE(line->isVisible());
    PlainButton *retry = line->retryButton();
    ASSERT_TRUE(retry->isVisible());
    const QImage pixels = retry->grab().toImage();
    // Any pixel of the retry button, text or frame, may supply the 3:1 contrast.
    EXPECT_GE(PixelMeasures::strongestContrast(pixels, pixels.rect(), content.palette().color(QPalette::Window)),
              visible);
    UIScreenshot::saveAsShown(content, QStringLiteral("gtk-dark-popover-backend-failed"));

    backend.setUnavailability(BackendUnavailability{
        QStringLiteral("The language model (Qwen3.5-4B) is still downloading (29% · 1.2 GB · 12.4 MB/s · 4 min "
                       "left). Echo and Assist answer once it is ready."),
        false});
    // The scripted backend answers the session with a model-unavailable failure while the model
    // downloads.
    backend.enqueue(ScriptedChatBackend::failure(ChatBackendError::modelUnavailable(QStringLiteral("downloading"))));
    // The session start is awaited here. After that, the active section shows its own backend
    // line.
    QCoro::waitFor(controller.startSession(SessionMode::echo));
    settle();
    content.adjustSize();
    settle();
    ASSERT_TRUE(content.activeSection()->backendLine()->isVisible());
    UIScreenshot::saveAsShown(content, QStringLiteral("gtk-dark-popover-backend-downloading"));
}

// The theme's larger font must not push the footer out of sight: the view
// grows with its content, so "Get started" and the microphone button show
// without scrolling.
TEST_F(GtkDarkPopoverTest, OnboardingFitsItsContentAtTheThemesFont)
{
    ModelStatus speech, language, voice;
    speech.setName(QStringLiteral("Whisper small.en"));
    language.setName(QStringLiteral("Qwen3.5-4B"));
    voice.setName(QStringLiteral("eSpeak NG"));
    for (ModelStatus *model : {&speech, &language, &voice})
        model->setState(ModelState::ready());
    MicrophoneAccess microphone;
    microphone.status = [] { return Permissions::Status::notDetermined; };
    OnboardingView view(
        preferences, speech, language, voice, [] {}, microphone);
    shown(view);
    settle();

    QWidget *viewport = view.scrollArea()->viewport();
    // A scroll maximum of 0 means the content fits the viewport.
    EXPECT_EQ(view.scrollArea()->verticalScrollBar()->maximum(), 0) << "nothing to scroll to";
    for (QWidget *button : std::initializer_list<QWidget *>{view.getStartedButton(), view.micButton()}) {
        SCOPED_TRACE(qPrintable(static_cast<QPushButton *>(button)->text()));
        // The button's rectangle in viewport coordinates must lie wholly inside the viewport.
        const QRect placed(button->mapTo(viewport, QPoint()), button->size());
        EXPECT_TRUE(viewport->rect().contains(placed))
            << "at " << placed.y() << ".." << placed.bottom() << " of " << viewport->height();
    }
    // The view may grow past its standard height but never shrinks below it.
    EXPECT_GE(view.height(), OnboardingView::viewHeight);
    UIScreenshot::saveAsShown(view, QStringLiteral("gtk-dark-onboarding-fits"));
}

TEST_F(GtkDarkPopoverTest, TheSelectedModeSegmentStandsOut)
{
    MenuBarContent content(controller, preferences, capture, synthesizer);
    shown(content);
    settle();
    // The selected mode segment must reach 3:1 against its surroundings.
    EXPECT_GE(weakestSelectedSegmentContrast(content), visible);
    // The default mode changes to echo before the screenshot. settle lets the segments redraw
    // first.
    preferences.setDefaultSessionMode(SessionMode::echo);
    settle();
    UIScreenshot::saveAsShown(content, QStringLiteral("gtk-dark-popover-mode-segments"));
}
