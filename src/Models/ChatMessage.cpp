/*
 * Converts chat turns and their roles to and from JSON objects, and gives them equality and
 * hashing. Content goes through the Text helpers, the optional call id through ValueHashing, and
 * tool calls are compared and hashed in order.
 */
#include "Models/ChatMessage.h"

#include "Core/Text.h"
#include "Models/ValueHashing.h"

#include <QJsonArray>

QString toString(ChatMessage::Role role)
{
    switch (role) {
    case ChatMessage::Role::system:
        return QStringLiteral("system");
    case ChatMessage::Role::user:
        return QStringLiteral("user");
    case ChatMessage::Role::assistant:
        return QStringLiteral("assistant");
    case ChatMessage::Role::tool:
        return QStringLiteral("tool");
    }
    Q_UNREACHABLE();
}

std::optional<ChatMessage::Role> chatRoleFromString(const QString &text)
{
    using Role = ChatMessage::Role;
    // Matching goes through toString, so the accepted names are exactly the written ones and
    // letter case counts.
    for (Role role : {Role::system, Role::user, Role::assistant, Role::tool}) {
        if (text == toString(role))
            return role;
    }
    return std::nullopt;
}

QJsonObject ChatMessage::toJson() const
{
    // Tool calls are always written, as an empty array when there are none, because fromJson
    // requires the key.
    QJsonArray calls;
    for (const ToolCall &call : toolCalls)
        calls.append(call.toJson());
    QJsonObject object{
        {QStringLiteral("role"), toString(role)},
        {QStringLiteral("content"), content},
        {QStringLiteral("toolCalls"), calls},
    };
    if (toolCallID)
        object.insert(QStringLiteral("toolCallID"), *toolCallID);
    return object;
}

std::optional<ChatMessage> ChatMessage::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue roleValue = object.value(QStringLiteral("role"));
    const QJsonValue content = object.value(QStringLiteral("content"));
    const QJsonValue callID = object.value(QStringLiteral("toolCallID"));
    const QJsonValue calls = object.value(QStringLiteral("toolCalls"));
    // Role, content and toolCalls must each be present with the right JSON type; anything else
    // rejects the whole message.
    if (!roleValue.isString() || !content.isString() || !calls.isArray())
        return std::nullopt;
    const auto role = chatRoleFromString(roleValue.toString());
    if (!role)
        return std::nullopt;
    ChatMessage message{*role, content.toString(), std::nullopt, {}};
    // A missing or null toolCallID means none, while any other non-string value rejects the
    // message.
    if (!callID.isUndefined() && !callID.isNull()) {
        if (!callID.isString())
            return std::nullopt;
        message.toolCallID = callID.toString();
    }
    // One malformed tool call rejects the whole message rather than being skipped.
    for (const QJsonValue &element : calls.toArray()) {
        auto call = ToolCall::fromJson(element);
        if (!call)
            return std::nullopt;
        message.toolCalls.append(*call);
    }
    return message;
}

bool operator==(const ChatMessage &a, const ChatMessage &b)
{
    return a.role == b.role && Text::equal(a.content, b.content) && ValueHashing::equal(a.toolCallID, b.toolCallID)
           && a.toolCalls == b.toolCalls;
}

size_t qHash(const ChatMessage &message, size_t seed)
{
    // Fields are folded into the seed in a fixed order: the role as its enumerator's number, then
    // the content and call id, then each tool call chained through its own qHash.
    seed = ValueHashing::combine(seed, size_t(message.role));
    seed = ValueHashing::combine(seed, Text::hash(message.content));
    seed = ValueHashing::hash(message.toolCallID, seed);
    for (const ToolCall &call : message.toolCalls)
        seed = qHash(call, seed);
    return seed;
}
