#pragma once

#include "Models/ChatMessage.h"
#include "Models/MCPToolDefinition.h"
#include "Platform/ToolSpecification.h"

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// A conversation as the language-model runtime receives it, and its
// tool calls as the rest of the app reads them.
class LocalModelRequest {
public:
    // The system messages joined; none when there are none.
    static std::optional<QString> instructions(const QList<ChatMessage> &messages);
    // The tools whose schemas read as JSON objects; none when no tools are
    // on offer. `report` logs each one left out.
    static std::optional<QList<ToolSpecification>> toolSpecifications(const QList<MCPToolDefinition> &tools,
                                                                      bool report);
    // The other messages in order, each said as its role speaks it.
    static QString prompt(const QList<ChatMessage> &messages);
    // Tool-call arguments as compact JSON text in the order given.
    static QString argumentsJSON(const QList<QPair<QString, QJsonValue>> &arguments);
};
