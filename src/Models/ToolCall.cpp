/*
 * Turns a tool call into a three-member JSON object and back, and gives it equality and hashing
 * over the id, the name and the arguments text.
 */
#include "Models/ToolCall.h"

#include "Core/Text.h"
#include "Models/ValueHashing.h"

#include <QJsonValue>

QJsonObject ToolCall::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("argumentsJSON"), argumentsJSON},
    };
}

std::optional<ToolCall> ToolCall::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue arguments = object.value(QStringLiteral("argumentsJSON"));
    // All three members must be strings. The arguments text is not parsed, so malformed argument
    // JSON still reads, and unknown members are ignored.
    if (!id.isString() || !name.isString() || !arguments.isString())
        return std::nullopt;
    return ToolCall{id.toString(), name.toString(), arguments.toString()};
}

bool operator==(const ToolCall &a, const ToolCall &b)
{
    return Text::equal(a.id, b.id) && Text::equal(a.name, b.name) && Text::equal(a.argumentsJSON, b.argumentsJSON);
}

size_t qHash(const ToolCall &call, size_t seed)
{
    seed = ValueHashing::combine(seed, Text::hash(call.id));
    seed = ValueHashing::combine(seed, Text::hash(call.name));
    // The members are mixed in the same order they are compared, so equal calls hash the same.
    return ValueHashing::combine(seed, Text::hash(call.argumentsJSON));
}
