#pragma once

#include <QString>

#include <variant>

// Why a tool call failed, in words the assistant (and the user) can read.
struct ToolCallFailure {
    QString description;
};

// A tool's text result, or its failure.
using ToolResult = std::variant<QString, ToolCallFailure>;
