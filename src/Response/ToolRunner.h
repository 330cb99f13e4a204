#pragma once

#include "Models/ToolCall.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <variant>

// Why a tool call failed, in words the assistant (and the user) can read.
struct ToolCallFailure {
    QString description;
};

// A tool's text result, or its failure.
using ToolResult = std::variant<QString, ToolCallFailure>;

// Runs one tool call asked for by the model.
using ToolRunner = std::function<QCoro::Task<ToolResult>(ToolCall)>;
