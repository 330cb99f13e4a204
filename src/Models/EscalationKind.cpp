/*
 * Converts request kinds to and from their stored names; parsing compares against toString's
 * output, so the two always agree.
 */
#include "Models/EscalationKind.h"

QString toString(EscalationKind kind)
{
    switch (kind) {
    case EscalationKind::echo:
        return QStringLiteral("echo");
    case EscalationKind::full:
        return QStringLiteral("full");
    case EscalationKind::summary:
        return QStringLiteral("summary");
    }
    Q_UNREACHABLE();
}

std::optional<EscalationKind> escalationKindFromString(const QString &text)
{
    for (EscalationKind kind : {EscalationKind::echo, EscalationKind::full, EscalationKind::summary}) {
        if (text == toString(kind))
            return kind;
    }
    // Any other text, such as "Echo", gives no kind.
    return std::nullopt;
}
