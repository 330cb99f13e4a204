/*
 * Gives each configured tool server a fresh default, a JSON form that round-trips through toJson
 * and fromJson, a derived credential-store account name, and equality and hashing over all four
 * fields. fromJson rejects the whole value on any wrong type or bad id instead of filling
 * defaults. qHash mixes the fields in the same order that operator== compares them.
 */
#include "Models/MCPServerConfig.h"

#include "Core/Text.h"
#include "Core/Uuid.h"
#include "Models/ValueHashing.h"

#include <QHashFunctions>

MCPServerConfig MCPServerConfig::makeNew()
{
    // Uuid::fresh() gives each added server its own id, so two new entries never collide even
    // though their other fields are equal.
    return MCPServerConfig{Uuid::fresh(), QStringLiteral("New MCP Server"), QStringLiteral("https://"), true};
}

QString MCPServerConfig::tokenAccount() const
{
    return tokenAccount(id);
}

QString MCPServerConfig::tokenAccount(const QUuid &id)
{
    // The account name depends only on the id, so renaming a server or changing its address keeps
    // the same stored token. The static overload lets a caller find the token with only an id in
    // hand.
    return QStringLiteral("mcp.") + Uuid::text(id) + QStringLiteral(".token");
}

QJsonObject MCPServerConfig::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), Uuid::text(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("endpointURLString"), endpointURLString},
        {QStringLiteral("enabled"), enabled},
    };
}

std::optional<MCPServerConfig> MCPServerConfig::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue address = object.value(QStringLiteral("endpointURLString"));
    const QJsonValue enabled = object.value(QStringLiteral("enabled"));
    // Each member must have the exact JSON type: an "enabled" of 1 or "true" fails, and so does
    // any missing member, which reads as undefined.
    if (!id.isString() || !name.isString() || !address.isString() || !enabled.isBool())
        return std::nullopt;
    // The id is checked after the types because a string that is not a UUID still passes isString.
    const std::optional<QUuid> uuid = Uuid::parse(id.toString());
    if (!uuid)
        return std::nullopt;
    return MCPServerConfig{*uuid, name.toString(), address.toString(), enabled.toBool()};
}

bool operator==(const MCPServerConfig &a, const MCPServerConfig &b)
{
    return a.id == b.id && Text::equal(a.name, b.name) && Text::equal(a.endpointURLString, b.endpointURLString)
           && a.enabled == b.enabled;
}

size_t qHash(const MCPServerConfig &config, size_t seed)
{
    seed = ValueHashing::combine(seed, qHash(config.id));
    seed = ValueHashing::combine(seed, Text::hash(config.name));
    seed = ValueHashing::combine(seed, Text::hash(config.endpointURLString));
    // Both booleans mix in a nonzero value, so false is not the value that combine gets when
    // nothing is added.
    return ValueHashing::combine(seed, config.enabled ? 1 : 2);
}
