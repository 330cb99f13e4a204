#pragma once

#include "Models/ToolCall.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One turn of a conversation with a language model.
struct ChatMessage {
    enum class Role { system, user, assistant, tool };

    Role role = Role::user;
    QString content;
    // On a tool turn: the id of the ToolCall whose result this turn carries.
    std::optional<QString> toolCallID;
    // On an assistant turn: the tool calls the model asked for.
    QList<ToolCall> toolCalls;

    static ChatMessage system(const QString &content) { return {Role::system, content, {}, {}}; }
    static ChatMessage user(const QString &content) { return {Role::user, content, {}, {}}; }
    static ChatMessage assistant(const QString &content, const QList<ToolCall> &toolCalls = {})
    {
        return {Role::assistant, content, {}, toolCalls};
    }
    static ChatMessage toolResult(const QString &callID, const QString &content)
    {
        return {Role::tool, content, callID, {}};
    }

    // Keys are the member names; "toolCallID" is written only when present
    // and is the one key that may be missing when reading.
    QJsonObject toJson() const;
    static std::optional<ChatMessage> fromJson(const QJsonValue &value);

    friend bool operator==(const ChatMessage &a, const ChatMessage &b);
};

// "system", "user", "assistant", "tool".
QString toString(ChatMessage::Role role);
std::optional<ChatMessage::Role> chatRoleFromString(const QString &text);

size_t qHash(const ChatMessage &message, size_t seed = 0);
