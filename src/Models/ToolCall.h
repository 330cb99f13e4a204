#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One tool call requested by the model.
struct ToolCall {
    QString id;
    // The tool's name as offered in an MCPToolDefinition.
    QString name;
    // The call's arguments as JSON text (an object).
    QString argumentsJSON;

    // Keys "id", "name", "argumentsJSON", all required when reading.
    QJsonObject toJson() const;
    static std::optional<ToolCall> fromJson(const QJsonValue &value);

    friend bool operator==(const ToolCall &a, const ToolCall &b);
};

size_t qHash(const ToolCall &call, size_t seed = 0);
