#pragma once

#include "Backends/ChatBackend.h"
#include "Core/Clock.h"
#include "Support/SaveDialog.h"
#include "UI/FileSaveDialog.h"
#include "UI/LanguageModelReadiness.h"

#include <QPointer>

#include <functional>

class Preferences;
class SessionController;
class SessionStore;
class SpeechSynthesizer;

// What the history window is handed by the application object. The store,
// preferences and synthesizer are required; the other links degrade to a
// harmless default when left empty.
struct HistoryServices {
    QPointer<SessionStore> store;
    QPointer<Preferences> preferences;
    QPointer<SpeechSynthesizer> synthesizer;
    // The session controller: its running record is not written from the
    // window, and a response it is reading aloud is stopped through it.
    QPointer<SessionController> controller;
    // The language-model backend; it must outlive every request, which can
    // outlast the window. None: requests fail with the not-configured text.
    std::function<ChatBackend *()> backend = [] { return static_cast<ChatBackend *>(nullptr); };
    // Read at each press of an action; the application object answers it
    // with languageModelReadiness(its backend's modelState, whether that
    // model has been ready before in this process).
    std::function<LanguageModelReadiness()> modelReadiness = [] { return LanguageModelReadiness::unavailable; };
    // When it failed: what to tell the user (the model's name and the
    // reason), and how to start its preparation again.
    std::function<QString()> modelFailure = [] { return QString(); };
    // While it is not ready and has not failed: what the popover says of it
    // ("… is still downloading (29% …)"), so that both windows say the same;
    // empty where there is nothing more to say than that it is loading.
    std::function<QString()> modelUnavailable = [] { return QString(); };
    std::function<void()> retryModel = [] {};
    // Calls `changed`, for as long as `receiver` lives, whenever what the
    // three above answer may have changed (the model's state, its download's
    // figures, a retry's countdown).
    std::function<void(QObject *receiver, std::function<void()> changed)> watchModel = [](QObject *,
                                                                                          std::function<void()>) {};
    // Where "Save as Markdown…" asks for a file; tests answer it themselves.
    SaveDialog *saveDialog = &FileSaveDialog::system();
    // Dates the responses the window stores; must outlive every request.
    const Clock *clock = &Clock::system();
};
