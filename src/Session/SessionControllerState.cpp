/*
 * Renders a session state as short text for logs and test messages, with the listening mode or
 * escalation kind in parentheses.
 */
#include "Session/SessionControllerState.h"

QString toString(const SessionControllerState &state)
{
    switch (state.kind()) {
    case SessionControllerState::Kind::listening:
        // Only the listening factory sets a mode, so one is present here.
        return QStringLiteral("listening(%1)").arg(toString(*state.mode()));
    case SessionControllerState::Kind::escalating:
        return QStringLiteral("escalating(%1)").arg(toString(*state.escalationKind()));
    case SessionControllerState::Kind::idle:
        return QStringLiteral("idle");
    case SessionControllerState::Kind::speaking:
        return QStringLiteral("speaking");
    }
    Q_UNREACHABLE();
}
