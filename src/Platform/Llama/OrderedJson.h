#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// JSON text re-written with its key order kept, which QJsonObject would
// sort. Used where a model must see a schema as its author wrote it.
namespace OrderedJson {

// The way the model's chat template prints JSON: ", " and ": " between
// items, non-ASCII characters as they are. None for text that is not JSON.
std::optional<QString> templateStyle(const QByteArray &json);

} // namespace OrderedJson
