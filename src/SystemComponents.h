#pragma once

#include "AppState.h"

#include <memory>

class CustomKeybindings;

// The one place that chooses the concrete engines and desktop facilities the
// application runs on; every library below sees them only through the
// platform interfaces.
class SystemComponents {
public:
    // The application object's engines: llama.cpp for the language model,
    // the recognizer the environment names (RecognizerEngineChoice) on the
    // default audio input, the synthesizer the environment names
    // (VoiceEngineChoice) on the default audio output, the
    // session's global shortcuts (systemGlobalShortcuts), all in the user's
    // models folder on real time. Nothing is loaded yet.
    static AppState::Factories factories();
    // GNOME's custom shortcuts where XDG_CURRENT_DESKTOP names GNOME and its
    // schemas are installed; none elsewhere.
    static std::shared_ptr<CustomKeybindings> desktopKeybindings();
    // Whether the windows have a display to go to: the X server DISPLAY
    // names answers, or the Wayland socket is there, whichever Qt's platform
    // (QT_QPA_PLATFORM) may use; any other platform is left to Qt.
    static bool canReachDisplay();

    SystemComponents() = delete;
};
