#include "SystemComponents.h"

#include "Backends/LocalBackend.h"
#include "Core/Scheduler.h"
#include "ModelPreparation/ModelsFolder.h"
#include "Platform/Gnome/GnomeCustomKeybindings.h"
#include "Platform/Llama/LlamaRuntime.h"
#include "Platform/Llama/LlamaTokenizerLoader.h"
#include "Platform/QtAudio/QtAudioInput.h"
#include "Platform/QtAudio/QtAudioOutput.h"
#include "Platform/X11/X11Display.h"
#include "RecognizerEngineChoice.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechSynthesizer.h"
#include "SystemGlobalShortcuts.h"
#include "VoiceEngineChoice.h"

#include <QDir>
#include <QFileInfo>

AppState::Factories SystemComponents::factories()
{
    AppState::Factories factories;
    factories.backend = [] {
        return std::make_unique<LocalBackend>(std::make_shared<LlamaRuntime>(), Scheduler::system(),
                                              ModelsFolder::path(), LocalBackend::defaultConfiguration(),
                                              LocalBackend::generationSettings(),
                                              std::make_shared<LlamaTokenizerLoader>());
    };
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

std::shared_ptr<CustomKeybindings> SystemComponents::desktopKeybindings()
{
    if (GnomeCustomKeybindings::isGnomeDesktop() && GnomeCustomKeybindings::isAvailable())
        return std::make_shared<GnomeCustomKeybindings>();
    return nullptr;
}

bool SystemComponents::canReachDisplay()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(u':', 0, 0);
    const bool mayUseX11 = platform.isEmpty() || platform == QLatin1String("xcb");
    const bool mayUseWayland = platform.isEmpty() || platform.startsWith(QLatin1String("wayland"));
    if (!mayUseX11 && !mayUseWayland)
        return true;
    if (mayUseWayland && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        const QString socket = qEnvironmentVariable("WAYLAND_DISPLAY");
        const QString path = QDir::isAbsolutePath(socket) ? socket
                                                          : qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + socket;
        if (QFileInfo::exists(path))
            return true;
    }
    return mayUseX11 && X11Display::isReachable();
}
