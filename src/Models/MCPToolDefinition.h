#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

// One tool offered to the assistant.
struct MCPToolDefinition {
    // 00000000-0000-0000-0000-0000DECAF000: the server id of the built-in
    // session tools, never a configured server's id.
    static constexpr QUuid builtInServerID{0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xF0, 0x00};

    // The name the model must use in a ToolCall.
    QString name;
    // What the tool does, for the model; may be empty.
    QString description;
    // The JSON Schema of the arguments, as UTF-8 JSON text.
    QByteArray inputSchemaJSON;
    // The tool server that offers the tool.
    QUuid serverID;

    friend bool operator==(const MCPToolDefinition &a, const MCPToolDefinition &b);
};

size_t qHash(const MCPToolDefinition &tool, size_t seed = 0);
