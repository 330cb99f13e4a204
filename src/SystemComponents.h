#pragma once

#include "AppState.h"

#include <memory>

class CustomKeybindings;
class KeyboardLayout;

// The one place that chooses the concrete engines and desktop facilities the
// application runs on; every library below sees them only through the
// platform interfaces.
class SystemComponents {
public:
    // The application object's engines: llama.cpp for the language model,
    // the recognizer the environment names (RecognizerEngineChoice) on the
    // default audio input, the synthesizer the environment names
    // (VoiceEngineChoice) on the default audio output, the
    // session's global shortcuts (systemGlobalShortcuts), the models from the
    // model hub over the network, all in the user's models folder on real
    // time; the user's preferences and the desktop's Secret Service. Nothing
    // is loaded yet.
    static AppState::Factories factories();
    // The layout the user types with, built once: the X server's keymap and
    // active group when the application runs on X11 (followed as the server
    // changes it), otherwise the system's default layout
    // (XKB_DEFAULT_LAYOUT, else "us"). Null when no keymap can be built at
    // all. Needs the QGuiApplication.
    static std::shared_ptr<const KeyboardLayout> keyboardLayout();
    // GNOME's custom shortcuts where XDG_CURRENT_DESKTOP names GNOME and its
    // schemas are installed; none elsewhere.
    static std::shared_ptr<CustomKeybindings> desktopKeybindings();
    // Whether the windows have a display to go to: the X server DISPLAY
    // names answers, or the Wayland compositor takes a connection, whichever Qt's platform
    // (QT_QPA_PLATFORM) may use; any other platform is left to Qt.
    static bool canReachDisplay();

    SystemComponents() = delete;
};
