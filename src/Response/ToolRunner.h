#pragma once

#include "Models/ToolCall.h"
#include "Models/ToolResult.h"

#include <qcoro/qcorotask.h>

#include <functional>

// Runs one tool call asked for by the model.
using ToolRunner = std::function<QCoro::Task<ToolResult>(ToolCall)>;
