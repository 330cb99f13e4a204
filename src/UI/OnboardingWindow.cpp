/*
 * Keeps the single onboarding window in file-level guarded pointers and builds it on demand.
 * show() captures only guarded references and defers to present() on the event loop. present()
 * either raises an open window or, if every dependency still exists, creates the frame, its three
 * ModelStatus objects and the view, then sizes, centres and shows it, marking it pinned with
 * WindowActivation. close() undoes that and is reached both from Get started and from the frame's
 * close button.
 */
#include "UI/OnboardingWindow.h"

#include "Hotkeys/HotkeyManager.h"
#include "Platform/CustomKeybindings.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Preferences.h"
#include "UI/ModelStatus.h"
#include "UI/OnboardingView.h"
#include "UI/WindowActivation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The window itself: titled, with a close button. Closing an unfinished
// onboarding puts it aside, as a first-run window is put aside: the models
// go on preparing, onboarding stays unfinished, and it comes back from the
// tray menu, the settings and the next launch.
class OnboardingFrame final : public QWidget {
public:
    OnboardingFrame()
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    {
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // Accepts the close, then queues the teardown to a later turn of the event loop instead of
        // running it inside this frame's own close handling.
        event->accept();
        QMetaObject::invokeMethod(
            qApp, [] { OnboardingWindow::close(); }, Qt::QueuedConnection);
    }
};

// Guarded pointers become null by themselves when their objects are destroyed.
QPointer<OnboardingFrame> openWindow;
QPointer<OnboardingView> openView;
QPointer<HotkeyManager> followedHotkeys;
std::shared_ptr<CustomKeybindings> followedCustom;

} // namespace

void OnboardingWindow::show(Preferences &preferences, SpeechCapture &speech, SpeechSynthesizer &synthesizer,
                            LanguageModelStatus languageModel)
{
    QPointer<Preferences> p(&preferences);
    QPointer<SpeechCapture> s(&speech);
    QPointer<SpeechSynthesizer> v(&synthesizer);
    QMetaObject::invokeMethod(
        qApp, [p, s, v, languageModel = std::move(languageModel)] { present(p, s, v, languageModel); },
        Qt::QueuedConnection);
}

void OnboardingWindow::present(QPointer<Preferences> preferences, QPointer<SpeechCapture> speech,
                               QPointer<SpeechSynthesizer> synthesizer, LanguageModelStatus languageModel)
{
    if (openWindow) {
        openWindow->raise();
        openWindow->activateWindow();
        return;
    }
    // If any dependency was destroyed while the call was queued, nothing is shown.
    if (!preferences || !speech || !synthesizer)
        return;

    auto *frame = new OnboardingFrame;
    // Deletion is left to close(), which calls deleteLater.
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    frame->setWindowTitle(QStringLiteral("Welcome to Ponderly"));
    ModelStatus *speechModel = ModelStatus::following(*speech, frame);
    // Without a factory, the language model gets a status that nothing follows or updates.
    ModelStatus *language = languageModel ? languageModel(frame) : new ModelStatus(frame);
    ModelStatus *voice = ModelStatus::following(*synthesizer, frame);
    auto *view = new OnboardingView(
        *preferences, *speechModel, *language, *voice, [] { OnboardingWindow::close(); }, {}, frame);
    // Hot keys handed over before the window opened are applied to the new view.
    if (followedHotkeys)
        view->followHotkeys(*followedHotkeys, followedCustom);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // The window is as large as the view, which fits its content.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The view already set its own fixed size in its constructor.
    frame->setFixedSize(view->size());
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), frame->size());
        placed.moveCenter(screen->availableGeometry().center());
        frame->move(placed.topLeft());
    }
    openWindow = frame;
    openView = view;

    WindowActivation::pinnedWindowShown = true;
    WindowActivation::refresh();
    WindowActivation::setPresence(WindowActivation::Presence::windowShown);
    frame->show();
    frame->raise();
    frame->activateWindow();
}

void OnboardingWindow::followHotkeys(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom)
{
    followedHotkeys = &hotkeys;
    followedCustom = std::move(custom);
}

void OnboardingWindow::close()
{
    if (openWindow) {
        openWindow->hide();
        openWindow->deleteLater();
    }
    // The pointers are cleared before deleteLater has run, so window() and view() report no window
    // at once.
    openWindow = nullptr;
    openView = nullptr;
    WindowActivation::pinnedWindowShown = false;
    WindowActivation::refresh();
}

QWidget *OnboardingWindow::window()
{
    return openWindow;
}

OnboardingView *OnboardingWindow::view()
{
    return openView;
}
