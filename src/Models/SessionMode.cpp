/*
 * Maps each session mode to its stored string and its display name, and parses the stored string
 * back. Parsing goes through allSessionModes and toString, so the round trip relies on both
 * listing every mode.
 */
#include "Models/SessionMode.h"

QString toString(SessionMode mode)
{
    switch (mode) {
    case SessionMode::silent:
        return QStringLiteral("silent");
    case SessionMode::echo:
        return QStringLiteral("echo");
    case SessionMode::fullAssistant:
        return QStringLiteral("fullAssistant");
    }
    // Every enumerator returns from the switch; only a value outside the enum would reach this
    // point.
    Q_UNREACHABLE();
}

std::optional<SessionMode> sessionModeFromString(const QString &text)
{
    // A mode missing from allSessionModes could be written but never read back.
    for (SessionMode mode : allSessionModes()) {
        if (text == toString(mode))
            return mode;
    }
    return std::nullopt;
}

QString displayName(SessionMode mode)
{
    switch (mode) {
    case SessionMode::silent:
        return QStringLiteral("Silent Ponder");
    case SessionMode::echo:
        return QStringLiteral("Echo");
    case SessionMode::fullAssistant:
        return QStringLiteral("Full Assistant");
    }
    Q_UNREACHABLE();
}

QList<SessionMode> allSessionModes()
{
    return {SessionMode::silent, SessionMode::echo, SessionMode::fullAssistant};
}
