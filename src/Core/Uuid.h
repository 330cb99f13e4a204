#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// Identifiers are random (version 4) UUIDs, written as canonical
// 36-character upper-case text.
namespace Uuid {

QUuid fresh();
QString text(const QUuid &uuid);
// Accepts canonical text in either letter case; anything else gives nothing.
std::optional<QUuid> parse(const QString &text);

} // namespace Uuid
