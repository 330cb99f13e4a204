#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// One remote tool server the user configured. Identified by `id`; equality
// covers every field, so an edited copy is a different value.
struct MCPServerConfig {
    QUuid id;
    // Shown in the settings window.
    QString name;
    // The streamable-HTTP endpoint, exactly as typed.
    QString endpointURLString;
    // Whether the client manager connects to it.
    bool enabled = true;

    // What the settings window adds: a fresh id, "New MCP Server", "https://", enabled.
    static MCPServerConfig makeNew();

    // "mcp." + upper-case id + ".token": the credential-store account of its bearer token.
    QString tokenAccount() const;
    static QString tokenAccount(const QUuid &id);

    // {"id": upper-case UUID text, "name", "endpointURLString", "enabled"}.
    QJsonObject toJson() const;
    // All four members required with those types (the id in either letter
    // case); unknown members are ignored.
    static std::optional<MCPServerConfig> fromJson(const QJsonValue &value);

    friend bool operator==(const MCPServerConfig &a, const MCPServerConfig &b);
};

size_t qHash(const MCPServerConfig &config, size_t seed = 0);

Q_DECLARE_METATYPE(MCPServerConfig)
