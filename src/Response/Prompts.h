#pragma once

#include "Models/EscalationKind.h"

#include <QString>

// The fixed texts the language model is given: one system prompt per kind
// and the user message that carries the transcript. Live responses and the
// history window's after-the-fact responses use the same texts.
namespace Prompts {

QString systemPrompt(EscalationKind kind);

// The transcript is passed on as it is, neither trimmed nor changed.
QString userMessage(EscalationKind kind, const QString &transcript);

} // namespace Prompts
