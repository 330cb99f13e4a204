#pragma once

#include <QList>
#include <QString>

#include <optional>

// The mode a session runs in.
enum class SessionMode { silent, echo, fullAssistant };

// Stored and exchanged form: "silent", "echo", "fullAssistant".
QString toString(SessionMode mode);
// Exact comparison with the stored forms, letter case included.
std::optional<SessionMode> sessionModeFromString(const QString &text);
// "Silent Ponder", "Echo", "Full Assistant".
QString displayName(SessionMode mode);
// In declaration order.
QList<SessionMode> allSessionModes();
