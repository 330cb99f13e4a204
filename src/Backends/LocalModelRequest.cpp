/*
 * Turns a conversation into what the local session takes. System messages become separate
 * instructions and the other messages a flat prompt. Tools become specifications, and a tool
 * call's ordered arguments become JSON text.
 */
#include "Backends/LocalModelRequest.h"

#include "Core/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

std::optional<QString> LocalModelRequest::instructions(const QList<ChatMessage> &messages)
{
    QStringList parts;
    for (const ChatMessage &message : messages) {
        if (message.role == ChatMessage::Role::system)
            parts << message.content;
    }
    // Without any system message the result is nullopt rather than an empty text.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

std::optional<QList<ToolSpecification>> LocalModelRequest::toolSpecifications(const QList<MCPToolDefinition> &tools,
                                                                              bool report)
{
    // An empty tool list gives nullopt, while a list whose schemas all fail gives an empty list.
    if (tools.isEmpty())
        return std::nullopt;
    QList<ToolSpecification> specifications;
    for (const MCPToolDefinition &tool : tools) {
        QJsonParseError error;
        const QJsonDocument schema = QJsonDocument::fromJson(tool.inputSchemaJSON, &error);
        // A schema must parse and be a JSON object. Any other schema is skipped, and logged only
        // when report is set.
        if (error.error != QJsonParseError::NoError || !schema.isObject()) {
            if (report)
                qCCritical(lcLocalBackend, "tool %s has an unreadable schema", qUtf8Printable(tool.name));
            continue;
        }
        specifications.append({tool.name, tool.description, tool.inputSchemaJSON});
    }
    return specifications;
}

QString LocalModelRequest::prompt(const QList<ChatMessage> &messages)
{
    QStringList parts;
    for (const ChatMessage &message : messages) {
        switch (message.role) {
        case ChatMessage::Role::system:
            break;
        case ChatMessage::Role::user:
            parts << message.content;
            break;
        case ChatMessage::Role::assistant:
            parts << QStringLiteral("Assistant: ") + message.content;
            break;
        case ChatMessage::Role::tool:
            parts << QStringLiteral("Tool result: ") + message.content;
            break;
        }
    }
    // For example, user "Hi" then assistant "Hello" gives "Hi", a blank line, then "Assistant:
    // Hello".
    return parts.join(QStringLiteral("\n\n"));
}

QString LocalModelRequest::argumentsJSON(const QList<QPair<QString, QJsonValue>> &arguments)
{
    // QJsonObject would sort the keys; the text is put together in order.
    const auto compact = [](const QJsonValue &value) -> std::optional<QString> {
        // Wrapping the value in a one-element array lets any JSON value be serialised. The
        // brackets are then stripped: 3 gives "[3]", then "3".
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        if (array.size() < 2)
            return std::nullopt;
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    QString text = QStringLiteral("{");
    for (const auto &[key, value] : arguments) {
        const auto name = compact(QJsonValue(key));
        const auto item = compact(value);
        // Any piece that cannot be serialised turns the whole result into an empty object.
        if (!name || !item)
            return QStringLiteral("{}");
        // A comma goes before every pair but the first, since before the first pair the text holds
        // only "{".
        if (text.size() > 1)
            text += ',';
        text += *name + ':' + *item;
    }
    return text + '}';
}
