/*
 * Tests the streaming parser that turns model output into text events and tool-call events. parse
 * feeds a reply in slices of a fixed size and then calls finish, which may throw IncompleteReply.
 * describe flattens the events into comparable lines and merges text that arrives in several
 * events. Every case runs with slices of 1 and 3 characters and with the whole reply at once, so
 * the results must not depend on where the stream is cut. The tool schema decides how each
 * parameter's value is converted.
 */
#include "Platform/Llama/QwenOutputParser.h"

#include "Platform/LanguageModelRuntime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Events written as one line each: "text:<all text joined>", "call:name{k=v,...}".
QStringList describe(const QList<LanguageModelEvent> &events)
{
    // Text is merged until a call or the end, so a reply fed one character at a time describes the
    // same as one fed whole.
    QStringList lines;
    QString text;
    for (const LanguageModelEvent &event : events) {
        if (event.kind == LanguageModelEvent::Kind::text) {
            text += event.text;
            continue;
        }
        if (!text.isEmpty())
            lines << "text:" + text;
        text.clear();
        QStringList arguments;
        for (const auto &[key, value] : event.toolArguments) {
            // The value is wrapped in a one-element array so that any JSON value, including a bare
            // string or number, serializes; mid strips the brackets, e.g. ["a"] gives "a" with its
            // quotes.
            const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            arguments << key + "=" + QString::fromUtf8(json.mid(1, json.size() - 2));
        }
        lines << "call:" + event.toolName + "{" + arguments.join(',') + "}";
    }
    if (!text.isEmpty())
        lines << "text:" + text;
    return lines;
}

// The events of a whole reply fed in pieces of `step` characters, and a
// last line "failed:<detail>" when its end is refused.
QStringList parse(const QString &output, const QList<ToolSpecification> &tools, qsizetype step)
{
    QwenOutputParser parser(tools);
    QList<LanguageModelEvent> events;
    // mid clamps the last slice: ten characters at step 3 are fed as slices of 3, 3, 3 and 1.
    for (qsizetype at = 0; at < output.size(); at += step)
        events += parser.feed(output.mid(at, step));
    // finish flushes text still held back and throws when the reply is incomplete. The failure
    // line follows whatever events were already emitted.
    try {
        events += parser.finish();
    } catch (const LanguageModelRuntime::IncompleteReply &error) {
        return describe(events) << "failed:" + error.description();
    }
    return describe(events);
}

// One tool whose properties cover string, integer, boolean, number-or-null, array and object, so
// value conversion can be checked for each type.
const QList<ToolSpecification> tools{
    {"search_sessions", "",
     R"({"type":"object","properties":{"query":{"type":"string"},"limit":{"type":"integer"},)"
     R"("exact":{"type":"boolean"},"score":{"type":["number","null"]},"tags":{"type":"array"},"filter":{"type":"object"}}})"},
};

TEST(QwenOutputParserTest, SplitsTextReasoningAndToolCallsFedOneCharacterAtATime)
{
    const struct {
        const char *name;
        QString output;
        QStringList expected;
    } cases[] = {
        {"plain text", "Hello, world.", {"text:Hello, world."}},
        {"a reasoning block never reaches the text",
         "<think>\nlet me see\n</think>\n\nThe answer.",
         {"text:The answer."}},
        {"a stray closing mark is dropped", "Yes.</think>\n\nNo.", {"text:Yes.No."}},
        {"marks that only look alike stay text", "a <b> and <tool_c and <thin", {"text:a <b> and <tool_c and <thin"}},
        {"a reply that ends while reasoning is a failure, not an empty answer",
         "<think>\nlet me see",
         {"failed:the reply ended while the model was still thinking, before it gave an answer"}},
        {"text before an unfinished reasoning block stays, and the end still fails",
         "Start <think> half",
         {"text:Start ", "failed:the reply ended while the model was still thinking, before it gave an answer"}},
        {"one call, values converted by the schema in the model's order",
         "Let me look.\n\n<tool_call>\n<function=search_sessions>\n<parameter=query>\nsalary talk\n</parameter>\n"
         "<parameter=limit>\n3\n</parameter>\n<parameter=exact>\nTrue\n</parameter>\n</function>\n</tool_call>",
         {"text:Let me look.\n\n", R"(call:search_sessions{query="salary talk",limit=3,exact=true})"}},
        {"two calls in a row, white space between them dropped",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\na\n</parameter>\n</function>\n</tool_call>\n"
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\nb\n</parameter>\n</function>\n</tool_call>",
         {R"(call:search_sessions{query="a"})", R"(call:search_sessions{query="b"})"}},
        {"multi-line strings keep their inner lines, numbers stay text",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\nline 1\n\nline 2\n</parameter>\n"
         "<parameter=score>\n0.5\n</parameter>\n</function>\n</tool_call>",
         {R"(call:search_sessions{query="line 1\n\nline 2",score=0.5})"}},
        {"JSON values by schema; what does not fit stays text",
         "<tool_call>\n<function=search_sessions>\n<parameter=tags>\n[\"a\", \"b\"]\n</parameter>\n"
         "<parameter=filter>\n{\"x\": "
         "1}\n</parameter>\n<parameter=limit>\nmany\n</parameter>\n</function>\n</tool_call>",
         {R"(call:search_sessions{tags=["a","b"],filter={"x":1},limit="many"})"}},
        {"an unknown tool's values are JSON where they read as JSON",
         "<tool_call>\n<function=other>\n<parameter=n>\n42\n</parameter>\n<parameter=s>\nhi\n</parameter>\n"
         "</function>\n</tool_call>",
         {R"(call:other{n=42,s="hi"})"}},
        {"a value may hold the call's closing mark",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\nwhy </tool_call> shows\n</parameter>\n"
         "</function>\n</tool_call> Done.",
         {R"(call:search_sessions{query="why </tool_call> shows"})", "text:Done."}},
        {"a value may hold its own closing mark; an object stays an object",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\na </parameter> b\n</parameter>\n"
         "<parameter=filter>\n{\"end\": \"</parameter>\"}\n</parameter>\n</function>\n</tool_call>",
         {R"(call:search_sessions{query="a </parameter> b",filter={"end":"</parameter>"}})"}},
        {"a call closed without its function's mark still counts",
         "<tool_call>\n<function=search_sessions>\n<parameter=limit>\n2\n</parameter>\n</tool_call>",
         {R"(call:search_sessions{limit=2})"}},
        {"a reply cut inside a value makes no call",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\ndelete all my ses",
         {"failed:the reply ended inside a call to the tool 'search_sessions' before the call was complete, "
          "so the call was not made"}},
        {"a reply cut after a whole value makes no call either",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\nx\n</parameter>\n",
         {"failed:the reply ended inside a call to the tool 'search_sessions' before the call was complete, "
          "so the call was not made"}},
        {"a reply cut before the function is named keeps the text before the call, not its markup",
         "Hmm <tool_call>\n<fun",
         {"text:Hmm "}},
        {"a reply that ends just after opening a call shows no markup", "Sure.<tool_call>", {"text:Sure."}},
        {"a stray close of a call is dropped with the white space after it",
         "Done.</tool_call>\n\nMore.",
         {"text:Done.More."}},
        {"white space after a value's close, then text: the close is the value's",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\na</parameter>   \n\n  b\n</parameter>\n"
         "</function>\n</tool_call>",
         {R"(call:search_sessions{query="a</parameter>   \n\n  b"})"}},
        {"white space after a value's close, then the next mark: the value ends there",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\nx\n</parameter>  \n\n \n<parameter=limit>\n4\n"
         "</parameter>\n</function>\n</tool_call>",
         {R"(call:search_sessions{query="x",limit=4})"}},
        {"white space after a value's close, then what only begins like a mark",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\na</parameter>  <para b\n</parameter>  </func"
         "tion>\n</tool_call>",
         {R"(call:search_sessions{query="a</parameter>  <para b"})"}},
        {"text with emoji and CJK passes unchanged", "猫 🐈 done", {"text:猫 🐈 done"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A close inside a value counts only when white space and then the next mark or the call's
        // end follow it, so these cases must pass with any slice size.
        EXPECT_EQ(parse(c.output, tools, 1), c.expected);
        // Fed in pieces of a token's size or whole, the result is the same.
        EXPECT_EQ(parse(c.output, tools, 3), c.expected);
        EXPECT_EQ(parse(c.output, tools, c.output.size()), c.expected);
    }
}

TEST(QwenOutputParserTest, HoldsBackOnlyWhatCouldStartAMark)
{
    QwenOutputParser parser;
    // Text up to the '<' comes out at once; only the '<', which could start a mark, is held back.
    EXPECT_EQ(describe(parser.feed("Hello <")), QStringList{"text:Hello "});
    // "<tool" could still begin a mark, so nothing is emitted.
    EXPECT_EQ(describe(parser.feed("tool")), QStringList{});
    // Once the held text can no longer begin any mark, all of it is released as one text event.
    EXPECT_EQ(describe(parser.feed("s are")), QStringList{"text:<tools are"});
}

} // namespace
