/*
 * Gives tool definitions equality and hashing over all four fields, so the same tool name offered
 * by two servers stays two values.
 */
#include "Models/MCPToolDefinition.h"

#include "Core/Text.h"
#include "Models/ValueHashing.h"

#include <QHashFunctions>

bool operator==(const MCPToolDefinition &a, const MCPToolDefinition &b)
{
    // The schema is compared byte for byte, so two equal schemas written with different spacing or
    // key order count as different.
    return Text::equal(a.name, b.name) && Text::equal(a.description, b.description)
           && a.inputSchemaJSON == b.inputSchemaJSON && a.serverID == b.serverID;
}

size_t qHash(const MCPToolDefinition &tool, size_t seed)
{
    seed = ValueHashing::combine(seed, Text::hash(tool.name));
    seed = ValueHashing::combine(seed, Text::hash(tool.description));
    seed = ValueHashing::combine(seed, qHash(tool.inputSchemaJSON));
    return ValueHashing::combine(seed, qHash(tool.serverID));
}
