/*
 * Drives ResponsePipeline::run against a ScriptedChatBackend that replays queued replies and
 * records each conversation and tool list it was sent. A RecordingToolRunner stands in for tool
 * execution. The tests cover refusing empty input, streaming partial text, tool rounds and their
 * limit, error passthrough, and the final trim. run() blocks on the coroutine with QCoro::waitFor,
 * so every test body is sequential. The backend is shared per test, and remainingReplies()
 * confirms each row consumed exactly what it queued.
 */
#include "Response/ResponsePipeline.h"

#include "support/QtPrinters.h"
#include "support/ScriptedChatBackend.h"

#include <QCoroTask>

#include <gtest/gtest.h>

namespace {

using Outcome = ResponsePipeline::Outcome;
using Result = ResponsePipeline::Result;

// Tool definition with an empty-object schema and a fresh id; only the name matters to these
// tests.
MCPToolDefinition tool(const QString &name)
{
    return MCPToolDefinition{name, QStringLiteral("does things"), QByteArrayLiteral("{}"), QUuid::createUuid()};
}

// Tool call with fixed arguments; ids let the results table and the conversation checks match
// calls to results.
ToolCall call(const QString &id, const QString &name = QStringLiteral("search_sessions"))
{
    return ToolCall{id, name, QStringLiteral("{\"query\":\"x\"}")};
}

// Records what the pipeline hands it and answers from a table (or fails).
struct RecordingToolRunner {
    // Every call in the order the pipeline made them.
    QList<ToolCall> calls;
    QHash<QString, ToolResult> results; // by call id; missing ids answer "ok"

    // The lambda captures `this`, so this RecordingToolRunner must outlive the run that uses the
    // returned runner.
    ToolRunner runner()
    {
        return [this](ToolCall toolCall) -> QCoro::Task<ToolResult> {
            calls.append(toolCall);
            co_return results.value(toolCall.id, ToolResult{QStringLiteral("ok")});
        };
    }
};

class ResponsePipelineTest : public ::testing::Test {
protected:
    // Each partial text the pipeline reports is appended to `partials`, so tests can check the
    // exact sequence of callbacks.
    Outcome run(EscalationKind kind, const QList<ChatMessage> &conversation, const QList<MCPToolDefinition> &tools = {},
                ToolRunner toolRunner = {})
    {
        return QCoro::waitFor(ResponsePipeline::run(kind, conversation, &backend, tools, std::move(toolRunner),
                                                    [this](const QString &text) { partials.append(text); }));
    }

    // Error description from an Outcome, or a marker text when the outcome is a Result, so an
    // unexpected success shows up as a mismatch.
    static QString errorText(const Outcome &outcome)
    {
        const auto *error = std::get_if<ChatBackendError>(&outcome);
        return error ? error->description() : QStringLiteral("<no error>");
    }

    // Records a non-fatal failure and returns a default Result when the outcome is an error, so
    // the comparison that follows also fails.
    static Result result(const Outcome &outcome)
    {
        if (const auto *error = std::get_if<ChatBackendError>(&outcome)) {
            ADD_FAILURE() << "unexpected error: " << error->description().toStdString();
            return {};
        }
        return std::get<Result>(outcome);
    }

    // Reports "Test model" as its model name, which the expected Results carry.
    ScriptedChatBackend backend{QStringLiteral("Test model")};
    QStringList partials;
};

} // namespace

TEST_F(ResponsePipelineTest, refusesAConversationWithoutUserTextBeforeAskingTheBackend)
{
    // Each conversation lacks non-blank user text: nothing at all, only an assistant turn, an
    // empty user turn beside a system turn, or only white space.
    const struct {
        const char *name;
        QList<ChatMessage> conversation;
    } cases[] = {
        {"empty", {}},
        {"assistant only", {ChatMessage::assistant(QStringLiteral("earlier answer"))}},
        {"empty user messages", {ChatMessage::user(QString()), ChatMessage::system(QStringLiteral("x"))}},
        {"blank user message", {ChatMessage::user(QStringLiteral(" \n\t "))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All four give the same parse error.
        EXPECT_EQ(errorText(run(EscalationKind::full, c.conversation)),
                  QStringLiteral("Could not parse the backend response: nothing has been transcribed yet"));
    }
    // The refusal happens before any backend request or partial callback.
    EXPECT_TRUE(backend.conversations().isEmpty());
    EXPECT_TRUE(partials.isEmpty());

    // Words between blanks are user text: they are sent as they stand.
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("fine")}));
    // A user text that is blank only at its ends still counts, and it reaches the backend
    // untrimmed.
    EXPECT_EQ(result(run(EscalationKind::echo, {ChatMessage::user(QStringLiteral(" so "))})).text,
              QStringLiteral("fine"));
    ASSERT_EQ(backend.conversations().size(), 1);
    EXPECT_EQ(backend.conversations().at(0).last().content, QStringLiteral(" so "));
}

TEST_F(ResponsePipelineTest, streamsOneTurnWithTheSystemPromptAndReportsPartialText)
{
    // Three deltas, the middle one empty; the reply text has blanks and newlines at both ends.
    backend.enqueue(ScriptedChatBackend::answer(
        {QStringLiteral("\n  You were"), QString(), QStringLiteral(" weighing\ntwo options. \n")}));
    const QList<ChatMessage> conversation{ChatMessage::system(QStringLiteral("caller's own")),
                                          ChatMessage::user(QStringLiteral("Here is what I just said:\n\nhmm"))};
    RecordingToolRunner tools;

    const Result answer = result(run(EscalationKind::echo, conversation, {tool(QStringLiteral("t"))}, tools.runner()));

    // Only the ends of the accumulated text are trimmed; the inner newline stays.
    EXPECT_EQ(answer, (Result{EscalationKind::echo, QStringLiteral("You were weighing\ntwo options."),
                              QStringLiteral("Test model")}));
    // An empty delta causes no call.
    EXPECT_EQ(partials, (QStringList{QString(), QStringLiteral("\n  You were"),
                                     QStringLiteral("\n  You were weighing\ntwo options. \n")}));
    ASSERT_EQ(backend.conversations().size(), 1);
    // The pipeline's own system prompt goes in front of the caller's messages, including the
    // caller's system message, which stays in place.
    QList<ChatMessage> expected{ChatMessage::system(ResponsePipeline::systemPrompt(EscalationKind::echo))};
    expected.append(conversation);
    EXPECT_EQ(backend.conversations()[0], expected);
    // An echo never sees tools, even when they are passed.
    EXPECT_TRUE(backend.toolLists()[0].isEmpty());
    EXPECT_TRUE(tools.calls.isEmpty());
}

TEST_F(ResponsePipelineTest, fullAnswerWithoutToolsOrRunnerIsOneTurnAndIgnoresToolCalls)
{
    RecordingToolRunner tools;
    const struct {
        const char *name;
        QList<MCPToolDefinition> tools;
        bool withRunner;
    } cases[] = {
        {"no tools", {}, true},
        {"no runner", {tool(QStringLiteral("t"))}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The reply carries a tool call that the pipeline must ignore here, since no tools or no
        // runner are given.
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Answer.")}, {call(QStringLiteral("1"))}));
        const Result answer = result(run(EscalationKind::full, {ChatMessage::user(QStringLiteral("q"))}, c.tools,
                                         c.withRunner ? tools.runner() : ToolRunner{}));
        EXPECT_EQ(answer.text, QStringLiteral("Answer."));
        // The backend is offered no tools in either row, so having a runner without tools, or
        // tools without a runner, disables tool use.
        EXPECT_TRUE(backend.toolLists().last().isEmpty());
    }
    EXPECT_TRUE(tools.calls.isEmpty());
    // One reply is queued per row and each row used exactly one, so no second round was asked for.
    EXPECT_EQ(backend.remainingReplies(), 0);
}

TEST_F(ResponsePipelineTest, toolRoundAppendsTheRequestAndEachResultThenAsksAgain)
{
    const QList<MCPToolDefinition> offered{tool(QStringLiteral("search_sessions")), tool(QStringLiteral("remote"))};
    // The first round asks for two tools in order. The second round answers with text that has
    // blanks at both ends.
    backend.enqueue(
        ScriptedChatBackend::answer({QStringLiteral("Let me look. ")},
                                    {call(QStringLiteral("A")), call(QStringLiteral("B"), QStringLiteral("remote"))}));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral(" You said X. ")}));
    RecordingToolRunner tools;
    tools.results.insert(QStringLiteral("A"), ToolResult{QStringLiteral("found 2 sessions")});
    tools.results.insert(QStringLiteral("B"), ToolResult{ToolCallFailure{QStringLiteral("server gone")}});

    const QList<ChatMessage> conversation{ChatMessage::user(QStringLiteral("what did I say?"))};
    // Only the last round's text becomes the answer; "Let me look. " is not part of it.
    const Result answer = result(run(EscalationKind::full, conversation, offered, tools.runner()));

    EXPECT_EQ(answer, (Result{EscalationKind::full, QStringLiteral("You said X."), QStringLiteral("Test model")}));
    ASSERT_EQ(tools.calls.size(), 2);
    EXPECT_EQ(tools.calls[0].id, QStringLiteral("A"));
    EXPECT_EQ(tools.calls[1].id, QStringLiteral("B"));

    ASSERT_EQ(backend.conversations().size(), 2);
    // The second request repeats the system prompt and the conversation. It then adds the
    // assistant turn with its text and both calls, and one tool result per call id in call order.
    QList<ChatMessage> second{ChatMessage::system(ResponsePipeline::systemPrompt(EscalationKind::full))};
    second.append(conversation);
    second.append(
        ChatMessage::assistant(QStringLiteral("Let me look. "),
                               {call(QStringLiteral("A")), call(QStringLiteral("B"), QStringLiteral("remote"))}));
    second.append(ChatMessage::toolResult(QStringLiteral("A"), QStringLiteral("found 2 sessions")));
    second.append(ChatMessage::toolResult(QStringLiteral("B"), QStringLiteral("Error: server gone")));
    EXPECT_EQ(backend.conversations()[1], second);
    // The same tools are offered in both rounds.
    EXPECT_EQ(backend.toolLists()[0], offered);
    EXPECT_EQ(backend.toolLists()[1], offered);
    // The first round's text is cleared when the second begins.
    EXPECT_EQ(partials,
              (QStringList{QString(), QStringLiteral("Let me look. "), QString(), QStringLiteral(" You said X. ")}));
}

TEST_F(ResponsePipelineTest, stopsOfferingToolsAfterSixRounds)
{
    const struct {
        const char *name;
        QStringList lastTurn;
        QString expected;
    } cases[] = {
        {"blank last turn",
         {QStringLiteral(" \n")},
         QStringLiteral("I reached the tool-call limit before finishing. Try asking again, more specifically.")},
        {"last turn with text", {QStringLiteral(" Best guess.\n")}, QStringLiteral("Best guess.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChatBackend looping{QStringLiteral("Looping model")};
        // The limit is run from ResponsePipeline::toolRoundLimit, while the checks below use 6 and
        // 7, so those checks also pin the limit to 6.
        for (int round = 0; round < ResponsePipeline::toolRoundLimit; ++round)
            looping.enqueue(ScriptedChatBackend::answer({}, {call(QString::number(round))}));
        // Tool calls in the last turn are ignored.
        looping.enqueue(ScriptedChatBackend::answer(c.lastTurn, {call(QStringLiteral("ignored"))}));
        RecordingToolRunner tools;

        // No partial callback is passed ({}), so the pipeline must also work without one.
        const Outcome outcome =
            QCoro::waitFor(ResponsePipeline::run(EscalationKind::full, {ChatMessage::user(QStringLiteral("q"))},
                                                 &looping, {tool(QStringLiteral("t"))}, tools.runner(), {}));

        // A blank final turn is replaced by a fixed notice; otherwise the final turn's trimmed
        // text is the answer.
        EXPECT_EQ(result(outcome), (Result{EscalationKind::full, c.expected, QStringLiteral("Looping model")}));
        EXPECT_EQ(tools.calls.size(), 6);
        // Six tool rounds plus one last request. Only the last is sent without tools, which is why
        // its tool call is never run.
        ASSERT_EQ(looping.toolLists().size(), 7);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(looping.toolLists()[i].size(), 1) << "round " << i;
        EXPECT_TRUE(looping.toolLists()[6].isEmpty());
        // Six assistant requests and six results before the last turn.
        EXPECT_EQ(looping.conversations()[6].size(), 2 + 12);
    }
}

TEST_F(ResponsePipelineTest, failuresComeBackAsErrors)
{
    // One HTTP error value serves several rows, so the expected text comes from the same
    // description() the pipeline reports.
    const ChatBackendError http = ChatBackendError::http(500, QStringLiteral("boom"));
    const struct {
        const char *name;
        EscalationKind kind;
        QList<ScriptedChatBackend::Reply> replies;
        QString expected;
    } cases[] = {
        {"blank answer",
         EscalationKind::summary,
         {ScriptedChatBackend::answer({QStringLiteral(" \n "), QStringLiteral("\t")})},
         QStringLiteral("Could not parse the backend response: backend returned an empty response")},
        {"stream error after text",
         EscalationKind::echo,
         {ScriptedChatBackend::failure(http, {QStringLiteral("par")})},
         http.description()},
        {"not configured",
         EscalationKind::full,
         {ScriptedChatBackend::failure(ChatBackendError::notConfigured())},
         ChatBackendError::notConfigured().description()},
        {"error in the round after tools",
         EscalationKind::full,
         {ScriptedChatBackend::answer({}, {call(QStringLiteral("1"))}), ScriptedChatBackend::failure(http)},
         http.description()},
        {"blank answer after a tool round",
         EscalationKind::full,
         {ScriptedChatBackend::answer({}, {call(QStringLiteral("1"))}),
          ScriptedChatBackend::answer({QStringLiteral("  ")})},
         QStringLiteral("Could not parse the backend response: backend returned an empty response")},
    };
    // One runner and the shared backend serve every row. The per-row remainingReplies check keeps
    // a row from leaving replies for the next.
    RecordingToolRunner tools;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &reply : c.replies)
            backend.enqueue(reply);
        // The error in the second round ("error in the round after tools") and the blank second
        // round both come back as errors, even though a tool round already succeeded.
        EXPECT_EQ(errorText(run(c.kind, {ChatMessage::user(QStringLiteral("q"))}, {tool(QStringLiteral("t"))},
                                tools.runner())),
                  c.expected);
        EXPECT_EQ(backend.remainingReplies(), 0);
    }
    // Partial text already handed out stays with the caller.
    EXPECT_TRUE(partials.contains(QStringLiteral("par")));
}

TEST_F(ResponsePipelineTest, finalizeTrimsTheEndsOnly)
{
    // Blanks and newlines at both ends are removed; the blank line between "a" and "b" stays.
    EXPECT_EQ(
        std::get<Result>(ResponsePipeline::finalize(EscalationKind::summary, QStringLiteral("\n a\n\nb \n"), backend)),
        (Result{EscalationKind::summary, QStringLiteral("a\n\nb"), QStringLiteral("Test model")}));
    // Text made only of U+2028, a space and CRLF counts as empty, so these characters are treated
    // as white space by the trim.
    EXPECT_EQ(errorText(ResponsePipeline::finalize(EscalationKind::echo, QStringLiteral("\u2028 \r\n"), backend)),
              QStringLiteral("Could not parse the backend response: backend returned an empty response"));
}
