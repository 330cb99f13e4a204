#pragma once

#include "Models/EscalationKind.h"
#include "Models/SessionMode.h"

#include <QMetaType>
#include <QString>

#include <optional>

// Where a session stands: listening in a mode, escalating (a response is
// being produced), speaking (a response is read aloud), or idle (no session).
class SessionControllerState {
public:
    enum class Kind { listening, escalating, idle, speaking };

    SessionControllerState() = default; // idle

    static SessionControllerState listening(SessionMode mode) { return {Kind::listening, mode, {}}; }
    static SessionControllerState escalating(EscalationKind kind) { return {Kind::escalating, {}, kind}; }
    static SessionControllerState idle() { return {}; }
    static SessionControllerState speaking() { return {Kind::speaking, {}, {}}; }

    Kind kind() const { return m_kind; }
    bool isIdle() const { return m_kind == Kind::idle; }
    bool isListening() const { return m_kind == Kind::listening; }
    bool isEscalating() const { return m_kind == Kind::escalating; }
    bool isSpeaking() const { return m_kind == Kind::speaking; }

    // The mode while listening; none in the other states.
    std::optional<SessionMode> mode() const { return m_mode; }
    // What is being asked for while escalating; none in the other states.
    std::optional<EscalationKind> escalationKind() const { return m_escalationKind; }

    bool operator==(const SessionControllerState &) const = default;

private:
    SessionControllerState(Kind kind, std::optional<SessionMode> mode, std::optional<EscalationKind> escalationKind)
        : m_kind(kind)
        , m_mode(mode)
        , m_escalationKind(escalationKind)
    {
    }

    Kind m_kind = Kind::idle;
    std::optional<SessionMode> m_mode;
    std::optional<EscalationKind> m_escalationKind;
};

// For test failure messages and logs, e.g. "listening(fullAssistant)".
QString toString(const SessionControllerState &state);

Q_DECLARE_METATYPE(SessionControllerState)
