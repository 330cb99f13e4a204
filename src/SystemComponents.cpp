/*
 * Plugs the concrete platform implementations into AppState's factories and answers a few
 * questions about the desktop. The secret store and keychain are function statics, shared by every
 * call and by the MCP server factory. The backend, speech and synthesizer factories are lambdas
 * that build fresh objects only when AppState calls them. keyboardLayout and systemGlobalShortcuts
 * build their object on the first call and keep it for the process.
 */
#include "SystemComponents.h"

#include "Backends/LocalBackend.h"
#include "Core/Scheduler.h"
#include "ModelPreparation/ModelsFolder.h"
#include "Platform/Gnome/GnomeCustomKeybindings.h"
#include "Platform/Libsecret/LibsecretStore.h"
#include "Platform/Llama/LlamaRuntime.h"
#include "Platform/Llama/LlamaTokenizerLoader.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/QtAudio/QtAudioInput.h"
#include "Platform/QtAudio/QtAudioOutput.h"
#include "Platform/WaylandDisplay.h"
#include "Platform/X11/X11Display.h"
#include "Platform/X11/XkbKeyboardLayout.h"
#include "RecognizerEngineChoice.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Keychain.h"
#include "Storage/MCPServerStore.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "SystemGlobalShortcuts.h"
#include "VoiceEngineChoice.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

AppState::Factories SystemComponents::factories()
{
    // The application's tokens, for as long as the process runs.
    static LibsecretStore secrets(QString::fromLatin1(LibsecretStore::applicationService));
    // Static, so the pointer stays valid after return and the capture-less lambdas below can still
    // name it.
    static Keychain keychain(secrets);

    AppState::Factories factories;
    factories.preferences = &Preferences::shared();
    factories.keychain = &keychain;
    factories.scheduler = &Scheduler::system();
    // Each call makes a new MCPServerStore over the same standard preference store and the single
    // keychain.
    factories.mcpServers = [] { return std::make_unique<MCPServerStore>(PreferenceStore::standard(), keychain); };
    // Each call constructs its own LlamaRuntime and tokenizer loader; the scheduler and the models
    // folder path are the shared ones.
    factories.backend = [] {
        return std::make_unique<LocalBackend>(std::make_shared<LlamaRuntime>(), NetworkModelHubClient::factory(),
                                              Scheduler::system(), ModelsFolder::path(),
                                              LocalBackend::defaultConfiguration(), LocalBackend::generationSettings(),
                                              std::make_shared<LlamaTokenizerLoader>());
    };
    // The recognizer engine is read from the environment each time this runs, and the capture
    // takes ownership of it and of a new audio input.
    factories.speech = [] {
        auto recognizer = std::make_unique<SpeechRecognizer>(RecognizerEngineChoice::fromEnvironment(),
                                                             Scheduler::system(), ModelsFolder::path());
        return std::make_unique<SpeechCapture>(std::move(recognizer), std::make_unique<QtAudioInput>(),
                                               Scheduler::system());
    };
    factories.synthesizer = [] {
        return std::make_unique<SpeechSynthesizer>(
            VoiceEngineChoice::fromEnvironment(std::make_shared<QtAudioOutput>()), Scheduler::system(),
            ModelsFolder::path());
    };
    factories.shortcuts = &systemGlobalShortcuts();
    return factories;
}

std::shared_ptr<const KeyboardLayout> SystemComponents::keyboardLayout()
{
    // The keymap is read again when the server changes it; the active group
    // is read per lookup.
    static const std::shared_ptr<const KeyboardLayout> layout = []() -> std::shared_ptr<const KeyboardLayout> {
        if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
            if (auto fromServer = XkbKeyboardLayout::fromX11(x11->connection())) {
                qGuiApp->installNativeEventFilter(fromServer.get());
                return fromServer;
            }
        }
        return XkbKeyboardLayout::fromNames({}, {});
    }();
    return layout;
}

std::shared_ptr<CustomKeybindings> SystemComponents::desktopKeybindings()
{
    if (GnomeCustomKeybindings::isGnomeDesktop() && GnomeCustomKeybindings::isAvailable())
        return std::make_shared<GnomeCustomKeybindings>();
    return nullptr;
}

bool SystemComponents::canReachDisplay()
{
    // Anything after the first ":" is dropped, so "xcb:arg" counts as xcb.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(u':', 0, 0);
    const bool mayUseX11 = platform.isEmpty() || platform == QLatin1String("xcb");
    const bool mayUseWayland = platform.isEmpty() || platform.startsWith(QLatin1String("wayland"));
    // A platform that needs neither server, such as offscreen, is left for Qt to judge.
    if (!mayUseX11 && !mayUseWayland)
        return true;
    // With QT_QPA_PLATFORM unset either server will do; Wayland is tried first.
    return (mayUseWayland && WaylandDisplay::isReachable()) || (mayUseX11 && X11Display::isReachable());
}
