/*
 * Turns a model state into a short text, with a failed state's message in parentheses.
 */
#include "Speech/ModelState.h"

QString ModelState::toString() const
{
    switch (kind) {
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::preparing:
        return QStringLiteral("preparing");
    case Kind::ready:
        return QStringLiteral("ready");
    case Kind::failed:
        return QStringLiteral("failed(%1)").arg(message);
    }
    return {};
}
