#pragma once

#include "Backends/ChatBackend.h"
#include "Models/ChatBackendError.h"
#include "Models/ChatMessage.h"
#include "Models/EscalationKind.h"
#include "Models/MCPToolDefinition.h"
#include "Response/ToolRunner.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <variant>

// Produces one response of a kind from a conversation: puts the kind's
// system prompt in front, streams the backend's answer while reporting the
// text so far, runs the tool-call loop for full answers, and returns the
// trimmed answer with the label of the backend that gave it.
namespace ResponsePipeline {

struct Result {
    EscalationKind kind = EscalationKind::echo;
    QString text; // trimmed, never empty
    QString backendLabel;

    bool operator==(const Result &) const = default;
};

using Outcome = std::variant<Result, ChatBackendError>;

// Receives "" when a model turn begins, then that turn's text so far after
// each piece. Called on the thread the run was started on.
using PartialHandler = std::function<void(const QString &)>;

// A full answer runs at most this many rounds with tools offered, then one
// last turn without them.
inline constexpr int toolRoundLimit = 6;

QString systemPrompt(EscalationKind kind);

// Whether a user message holds more than blank space; a run without one
// fails without asking the backend.
bool hasUserText(const QList<ChatMessage> &conversation);

// What the first turn of a run sends to the backend, as run() itself
// builds it: the kind's system message and the conversation, and the tools
// on offer (only a full answer with tools and a runner offers any).
struct FirstTurn {
    QList<ChatMessage> messages;
    QList<MCPToolDefinition> tools;
};
FirstTurn firstTurn(EscalationKind kind, QList<ChatMessage> conversation, QList<MCPToolDefinition> tools,
                    bool hasToolRunner);

// `backend` must outlive the run. `conversation` holds no system message
// (one is always added). Tools and the runner are used for full answers
// only, and only when both are there. Backend and stream errors come back
// unchanged. `onPromptRead` hears how far each turn's prompt has been read.
QCoro::Task<Outcome> run(EscalationKind kind, QList<ChatMessage> conversation, ChatBackend *backend,
                         QList<MCPToolDefinition> tools, ToolRunner toolRunner, PartialHandler onPartial,
                         ChatBackend::PromptProgressHandler onPromptRead = {});

// Turns the text of a last turn into a result; a blank text is an error.
Outcome finalize(EscalationKind kind, const QString &text, const ChatBackend &backend);

} // namespace ResponsePipeline
