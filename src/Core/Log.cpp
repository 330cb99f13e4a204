/*
 * Defines logging categories, each named as the subsystem identifier plus a dot and the component;
 * LogStore keeps in memory only messages whose category begins with that prefix.
 */
#include "Core/Log.h"

Q_LOGGING_CATEGORY(lcSession, "app.ponderly.Ponderly.Session")
Q_LOGGING_CATEGORY(lcSpeechCapture, "app.ponderly.Ponderly.SpeechCapture")
Q_LOGGING_CATEGORY(lcWhisper, "app.ponderly.Ponderly.Whisper")
Q_LOGGING_CATEGORY(lcSynthesizer, "app.ponderly.Ponderly.Synthesizer")
Q_LOGGING_CATEGORY(lcLocalBackend, "app.ponderly.Ponderly.LocalBackend")
Q_LOGGING_CATEGORY(lcLanguageModel, "app.ponderly.Ponderly.LanguageModel")
Q_LOGGING_CATEGORY(lcSessionStore, "app.ponderly.Ponderly.SessionStore")
Q_LOGGING_CATEGORY(lcKeychain, "app.ponderly.Ponderly.Keychain")
Q_LOGGING_CATEGORY(lcMCPServer, "app.ponderly.Ponderly.MCPServer")
Q_LOGGING_CATEGORY(lcMCPClient, "app.ponderly.Ponderly.MCPClient")
Q_LOGGING_CATEGORY(lcWindowActivation, "app.ponderly.Ponderly.WindowActivation")
Q_LOGGING_CATEGORY(lcModelHub, "app.ponderly.Ponderly.ModelHub")
