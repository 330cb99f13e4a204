#pragma once

#include <QString>

#include <optional>

// What a response request asks for.
enum class EscalationKind { echo, full, summary };

// Stored form: "echo", "full", "summary".
QString toString(EscalationKind kind);
// Exact comparison with the stored forms, letter case included.
std::optional<EscalationKind> escalationKindFromString(const QString &text);
