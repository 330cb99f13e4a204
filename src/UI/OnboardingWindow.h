#pragma once

#include "UI/ModelStatus.h"

#include <QPointer>

#include <functional>
#include <memory>

class CustomKeybindings;
class HotkeyManager;
class ModelStatus;
class OnboardingView;
class Preferences;
class QObject;
class QWidget;
class SpeechCapture;
class SpeechSynthesizer;

// Owns the one onboarding window. While it is open WindowActivation counts a
// window as shown (pinned). It goes away through "Get started" or its title
// bar's close button; closed unfinished, it is shown again on request.
// Main thread only.
class OnboardingWindow {
public:
    // Makes the status of the language model for the window; the window
    // owns what it returns.
    using LanguageModelStatus = std::function<ModelStatus *(QObject *parent)>;

    OnboardingWindow() = delete;

    // Presents the window on a later turn of the event loop and returns at
    // once; while it is open, brings it to the front instead.
    static void show(Preferences &preferences, SpeechCapture &speech, SpeechSynthesizer &synthesizer,
                     LanguageModelStatus languageModel);
    // The same for any language-model backend with modelState(),
    // modelProgress(), prepareModel() and their change signals.
    template <class Backend>
    static void show(Preferences &preferences, SpeechCapture &speech, SpeechSynthesizer &synthesizer, Backend &backend,
                     const QString &modelName);

    // The window names the hot keys as they work (OnboardingView::followHotkeys).
    static void followHotkeys(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom);

    // Hides and forgets the window and lets the policy follow the windows.
    static void close();

    // The open window, or none.
    static QWidget *window();
    static OnboardingView *view();

private:
    static void present(QPointer<Preferences> preferences, QPointer<SpeechCapture> speech,
                        QPointer<SpeechSynthesizer> synthesizer, LanguageModelStatus languageModel);
};

template <class Backend>
void OnboardingWindow::show(Preferences &preferences, SpeechCapture &speech, SpeechSynthesizer &synthesizer,
                            Backend &backend, const QString &modelName)
{
    QPointer<Backend> guard(&backend);
    show(preferences, speech, synthesizer, [guard, modelName](QObject *parent) -> ModelStatus * {
        if (!guard)
            return new ModelStatus(parent);
        return ModelStatus::following(*guard, modelName, parent);
    });
}
