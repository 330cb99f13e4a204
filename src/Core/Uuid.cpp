/*
 * Creates, formats and parses UUIDs; parse demands the hyphenated 8-4-4-4-12 hex form first, since
 * QUuid::fromString alone also takes braced text.
 */
#include "Core/Uuid.h"

#include <QRegularExpression>

namespace Uuid {

QUuid fresh()
{
    return QUuid::createUuid();
}

QString text(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parse(const QString &text)
{
    static const QRegularExpression canonical(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    if (!canonical.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

} // namespace Uuid
