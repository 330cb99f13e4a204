#include "Platform/Llama/QwenOutputParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Events written as one line each: "text:<all text joined>", "call:name{k=v,...}".
QStringList describe(const QList<LanguageModelEvent> &events)
{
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
            const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            arguments << key + "=" + QString::fromUtf8(json.mid(1, json.size() - 2));
        }
        lines << "call:" + event.toolName + "{" + arguments.join(',') + "}";
    }
    if (!text.isEmpty())
        lines << "text:" + text;
    return lines;
}

QList<LanguageModelEvent> parseByCharacter(const QString &output, const QList<ToolSpecification> &tools)
{
    QwenOutputParser parser(tools);
    QList<LanguageModelEvent> events;
    for (const QChar c : output)
        events += parser.feed(QString(c));
    events += parser.finish();
    return events;
}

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
        {"a reasoning block never reaches the text", "<think>\nlet me see\n</think>\n\nThe answer.",
         {"text:The answer."}},
        {"a stray closing mark is dropped", "Yes.</think>\n\nNo.", {"text:Yes.No."}},
        {"marks that only look alike stay text", "a <b> and <tool_c and <thin", {"text:a <b> and <tool_c and <thin"}},
        {"an unfinished reasoning block is dropped", "Start <think> half", {"text:Start "}},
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
         "<parameter=filter>\n{\"x\": 1}\n</parameter>\n<parameter=limit>\nmany\n</parameter>\n</function>\n</tool_call>",
         {R"(call:search_sessions{tags=["a","b"],filter={"x":1},limit="many"})"}},
        {"an unknown tool's values are JSON where they read as JSON",
         "<tool_call>\n<function=other>\n<parameter=n>\n42\n</parameter>\n<parameter=s>\nhi\n</parameter>\n"
         "</function>\n</tool_call>",
         {R"(call:other{n=42,s="hi"})"}},
        {"a reply cut inside a named call still yields it",
         "<tool_call>\n<function=search_sessions>\n<parameter=query>\nx\n</parameter>\n",
         {R"(call:search_sessions{query="x"})"}},
        {"a reply cut before the function is named keeps its text", "Hmm <tool_call>\n<fun",
         {"text:Hmm <tool_call>\n<fun"}},
        {"text with emoji and CJK passes unchanged", "猫 🐈 done", {"text:猫 🐈 done"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parseByCharacter(c.output, tools)), c.expected);
        // Fed whole, the result is the same.
        QwenOutputParser whole(tools);
        QList<LanguageModelEvent> events = whole.feed(c.output);
        events += whole.finish();
        EXPECT_EQ(describe(events), c.expected);
    }
}

TEST(QwenOutputParserTest, HoldsBackOnlyWhatCouldStartAMark)
{
    QwenOutputParser parser;
    EXPECT_EQ(describe(parser.feed("Hello <")), QStringList{"text:Hello "});
    EXPECT_EQ(describe(parser.feed("tool")), QStringList{});
    EXPECT_EQ(describe(parser.feed("s are")), QStringList{"text:<tools are"});
}

} // namespace
