#pragma once

#include <QLoggingCategory>

// One logging category per component, under the application's identifier
// (for example "app.ponderly.Ponderly.Session"). Progress is logged with
// qCInfo, failures with qCCritical. Never log tokens, Authorization headers
// or transcript text.
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcSpeechCapture)
Q_DECLARE_LOGGING_CATEGORY(lcWhisper)
Q_DECLARE_LOGGING_CATEGORY(lcSynthesizer)
Q_DECLARE_LOGGING_CATEGORY(lcLocalBackend)
Q_DECLARE_LOGGING_CATEGORY(lcLanguageModel)
Q_DECLARE_LOGGING_CATEGORY(lcSessionStore)
Q_DECLARE_LOGGING_CATEGORY(lcKeychain)
Q_DECLARE_LOGGING_CATEGORY(lcMCPServer)
Q_DECLARE_LOGGING_CATEGORY(lcMCPClient)
Q_DECLARE_LOGGING_CATEGORY(lcWindowActivation)
Q_DECLARE_LOGGING_CATEGORY(lcModelHub)
Q_DECLARE_LOGGING_CATEGORY(lcPreferences)
Q_DECLARE_LOGGING_CATEGORY(lcHotkeys)
Q_DECLARE_LOGGING_CATEGORY(lcSingleInstance)
Q_DECLARE_LOGGING_CATEGORY(lcSavePanel)

namespace Log {
// "app.ponderly.Ponderly"; category names are this plus "." plus the component.
inline constexpr char subsystem[] = "app.ponderly.Ponderly";
} // namespace Log
