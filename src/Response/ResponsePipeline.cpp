/*
 * Turns a conversation into one answer from a chat backend. run first checks that there is user
 * text, then builds the first turn with firstTurn. It either streams a single turn or, when tools
 * are on offer, hands over to toolLoop; both paths end in finalize or in a backend error passed
 * back as is. streamTurn gathers one turn's text and tool calls from the backend's stream and
 * reports the text so far, and runTool turns each tool outcome into text for the model.
 */
#include "Response/ResponsePipeline.h"

#include "Core/Text.h"
#include "Response/Prompts.h"

#include <qcoro/qcoroasyncgenerator.h>

namespace ResponsePipeline {

namespace {

// What one streamed turn yielded; tool calls keep the order the stream gave them in.
struct Turn {
    QString text; // as streamed, untrimmed
    QList<ToolCall> toolCalls;
};

using TurnOutcome = std::variant<Turn, ChatBackendError>;

// Takes the place of the answer when the turn after the last tool round comes back blank, so such
// a run still ends with a result rather than an error.
const QString toolLimitText =
    QStringLiteral("I reached the tool-call limit before finishing. Try asking again, more specifically.");

// One model turn; the turn ends when the stream ends, whatever `isFinal` says.
QCoro::Task<TurnOutcome> streamTurn(ChatBackend *backend, QList<ChatMessage> messages, QList<MCPToolDefinition> tools,
                                    PartialHandler onPartial, ChatBackend::PromptProgressHandler onPromptRead)
{
    // The empty string tells the handler a new turn begins, so it can drop what it showed of an
    // earlier turn.
    if (onPartial)
        onPartial(QString());
    Turn turn;
    auto stream = backend->stream({messages, tools, onPromptRead, std::nullopt});
    QCORO_FOREACH(const ChatStreamItem &item, stream)
    {
        // An error ends the turn at once, and the text and tool calls gathered so far are dropped.
        if (const auto *error = std::get_if<ChatBackendError>(&item))
            co_return *error;
        const auto &chunk = std::get<ChatResponseChunk>(item);
        // Empty deltas are skipped, so the handler is called only when the text has grown.
        if (chunk.textDelta && !chunk.textDelta->isEmpty()) {
            turn.text += *chunk.textDelta;
            if (onPartial)
                onPartial(turn.text);
        }
        if (chunk.toolCall)
            turn.toolCalls.append(*chunk.toolCall);
    }
    co_return turn;
}

QCoro::Task<QString> runTool(ToolRunner toolRunner, ToolCall call)
{
    const ToolResult result = co_await toolRunner(call);
    // A failed call still yields text: the model reads the failure as the call's result, and the
    // run goes on.
    if (const auto *failure = std::get_if<ToolCallFailure>(&result))
        co_return QStringLiteral("Error: ") + failure->description;
    co_return std::get<QString>(result);
}

QCoro::Task<Outcome> toolLoop(QList<ChatMessage> messages, ChatBackend *backend, QList<MCPToolDefinition> tools,
                              ToolRunner toolRunner, PartialHandler onPartial,
                              ChatBackend::PromptProgressHandler onPromptRead)
{
    const QList<MCPToolDefinition> noTools;
    for (int round = 0;; ++round) {
        TurnOutcome outcome = co_await streamTurn(backend, messages, tools, onPartial, onPromptRead);
        if (auto *error = std::get_if<ChatBackendError>(&outcome))
            co_return *error;
        Turn &turn = std::get<Turn>(outcome);
        // No tool calls means the model has answered; its text goes through finalize like a plain
        // turn, so a blank one is an error.
        if (turn.toolCalls.isEmpty())
            co_return finalize(EscalationKind::full, turn.text, *backend);

        // The assistant message that carries the calls must come before their results, and each
        // result is tied to its call by id.
        messages.append(ChatMessage::assistant(turn.text, turn.toolCalls));
        // One after another, in the order asked; a failed call stops nothing.
        for (const ToolCall &call : std::as_const(turn.toolCalls))
            messages.append(ChatMessage::toolResult(call.id, co_await runTool(toolRunner, call)));

        // With toolRoundLimit at 6, rounds 0 to 5 offer tools. After the results of round 5, a
        // seventh turn goes out with no tools, and any tool call it still makes is not run.
        if (round == toolRoundLimit - 1) {
            TurnOutcome last = co_await streamTurn(backend, messages, noTools, onPartial, onPromptRead);
            if (auto *error = std::get_if<ChatBackendError>(&last))
                co_return *error;
            // Unlike in finalize, a blank last turn is not an error here; it becomes
            // toolLimitText.
            QString text = Text::trimmed(std::get<Turn>(last).text);
            if (text.isEmpty())
                text = toolLimitText;
            co_return Result{EscalationKind::full, text, backend->label()};
        }
    }
}

} // namespace

bool hasUserText(const QList<ChatMessage> &conversation)
{
    // True as soon as one user message has non-blank content; other roles never count, and an
    // empty conversation gives false.
    return std::any_of(conversation.begin(), conversation.end(), [](const ChatMessage &message) {
        return message.role == ChatMessage::Role::user && !Text::trimmed(message.content).isEmpty();
    });
}

QString systemPrompt(EscalationKind kind)
{
    return Prompts::systemPrompt(kind);
}

FirstTurn firstTurn(EscalationKind kind, QList<ChatMessage> conversation, QList<MCPToolDefinition> tools,
                    bool hasToolRunner)
{
    FirstTurn first{{ChatMessage::system(systemPrompt(kind))}, {}};
    first.messages.append(std::move(conversation));
    // Tools stay empty unless all three conditions hold, and run reads an empty list as the sign
    // to skip the tool loop.
    if (kind == EscalationKind::full && !tools.isEmpty() && hasToolRunner)
        first.tools = std::move(tools);
    return first;
}

QCoro::Task<Outcome> run(EscalationKind kind, QList<ChatMessage> conversation, ChatBackend *backend,
                         QList<MCPToolDefinition> tools, ToolRunner toolRunner, PartialHandler onPartial,
                         ChatBackend::PromptProgressHandler onPromptRead)
{
    // Checked before anything reaches the backend, so a blank conversation costs no request.
    if (!hasUserText(conversation))
        co_return ChatBackendError::decoding(QStringLiteral("nothing has been transcribed yet"));

    FirstTurn first = firstTurn(kind, std::move(conversation), std::move(tools), bool(toolRunner));
    if (!first.tools.isEmpty())
        co_return co_await toolLoop(std::move(first.messages), backend, std::move(first.tools), toolRunner, onPartial,
                                    onPromptRead);

    // Taken by echoes, summaries and full answers without tools; a tool call in this turn is not
    // run.
    TurnOutcome outcome = co_await streamTurn(backend, first.messages, first.tools, onPartial, onPromptRead);
    if (auto *error = std::get_if<ChatBackendError>(&outcome))
        co_return *error;
    co_return finalize(kind, std::get<Turn>(outcome).text, *backend);
}

Outcome finalize(EscalationKind kind, const QString &text, const ChatBackend &backend)
{
    // Trimming here makes every Result built by finalize trimmed and non-empty.
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        return ChatBackendError::decoding(QStringLiteral("backend returned an empty response"));
    return Result{kind, trimmed, backend.label()};
}

} // namespace ResponsePipeline
