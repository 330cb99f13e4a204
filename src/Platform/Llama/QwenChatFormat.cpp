/*
 * Renders a conversation into the Qwen chat text as a list of pieces, each flagged as the format's
 * own mark or as content taken from messages and tools. render() opens with a system turn when
 * tools are given or the first message is a system one, finds the latest user query, writes each
 * message in order, and ends with an assistant turn whose reasoning block is already closed. Tools
 * are written through toolJson(), which builds the JSON text by hand so its key order and spacing
 * stay the template's; text() joins the pieces back into one string.
 */
#include "Platform/Llama/QwenChatFormat.h"

#include "Platform/EngineError.h"
#include "Platform/Llama/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString toolsPreamble = QStringLiteral("# Tools\n\nYou have access to the following functions:\n\n<tools>");
const QString toolsInstructions = QStringLiteral(
    "\n</tools>\n\nIf you choose to call a function ONLY reply in the following format with NO suffix:\n\n"
    "<tool_call>\n<function=example_function_name>\n<parameter=example_parameter_1>\nvalue_1\n</parameter>\n"
    "<parameter=example_parameter_2>\nThis is the value for the second parameter\nthat can span\nmultiple lines\n"
    "</parameter>\n</function>\n</tool_call>\n\n<IMPORTANT>\nReminder:\n"
    "- Function calls MUST follow the specified format: an inner <function=...></function> block must be nested "
    "within <tool_call></tool_call> XML tags\n- Required parameters MUST be specified\n"
    "- You may provide optional reasoning for your function call in natural language BEFORE the function call, but "
    "NOT after\n- If there is no function call available, answer the question like normal with your current "
    "knowledge and do not tell the user about function calls\n</IMPORTANT>");

// A JSON string literal for `text`, quotes included: the one-element array is serialised
// compactly, its brackets are cut off, and templateStyle respaces it so non-ASCII characters stay
// as they are. For a"b the array is ["a\"b"] and the literal "a\"b".
QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return OrderedJson::templateStyle(array.mid(1, array.size() - 2)).value_or(QStringLiteral("\"\""));
}

// Python's str.lstrip("\n") and rstrip("\n").
QString stripNewlines(QString text, bool front, bool back)
{
    while (front && text.startsWith('\n'))
        text.remove(0, 1);
    while (back && text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace

QString QwenChatFormat::toolJson(const ToolSpecification &tool)
{
    // A parameters schema that is not JSON is written as an empty object instead of failing the
    // rendering.
    const QString parameters = OrderedJson::templateStyle(tool.parametersJSON).value_or(QStringLiteral("{}"));
    // The multi-argument arg() fills %1 to %3 in one pass, so a name or description that itself
    // holds "%2" is not filled again.
    return QStringLiteral("{\"type\": \"function\", \"function\": {\"name\": %1, \"description\": %2, "
                          "\"parameters\": %3}}")
        .arg(jsonString(tool.name), jsonString(tool.description), parameters);
}

QString QwenChatFormat::text(const QList<Piece> &pieces)
{
    QString all;
    for (const Piece &piece : pieces)
        all += piece.text;
    return all;
}

QList<QwenChatFormat::Piece> QwenChatFormat::render(const QList<LanguageModelTokenizer::Message> &messages,
                                                    const std::optional<QList<ToolSpecification>> &tools)
{
    if (messages.isEmpty())
        throw EngineError(QStringLiteral("No messages provided."));
    QList<Piece> out;
    // Marks are tokenised as special and content stays text; content() drops empty text, so no
    // piece is ever empty.
    const auto mark = [&](const QString &text) { out.append({text, true}); };
    const auto content = [&](const QString &text) {
        if (!text.isEmpty())
            out.append({text, false});
    };
    const bool hasSystem = messages.first().role == QLatin1String("system");

    // With tools, the system turn holds the tool list and instructions, and the system message's
    // trimmed content follows after a blank line only when it is not empty.
    if (tools && !tools->isEmpty()) {
        mark(QStringLiteral("<|im_start|>system\n") + toolsPreamble);
        for (const ToolSpecification &tool : *tools) {
            mark(QStringLiteral("\n"));
            content(toolJson(tool));
        }
        mark(toolsInstructions);
        if (hasSystem) {
            const QString instructions = messages.first().content.trimmed();
            if (!instructions.isEmpty()) {
                mark(QStringLiteral("\n\n"));
                content(instructions);
            }
        }
        mark(QStringLiteral("<|im_end|>\n"));
    } else if (hasSystem) {
        mark(QStringLiteral("<|im_start|>system\n"));
        content(messages.first().content.trimmed());
        mark(QStringLiteral("<|im_end|>\n"));
    }

    // The latest user turn that is not a tool response: assistant turns after
    // it keep their reasoning block.
    qsizetype lastQuery = -1;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QString text = messages[i].content.trimmed();
        if (messages[i].role == QLatin1String("user")
            && !(text.startsWith(QLatin1String("<tool_response>"))
                 && text.endsWith(QLatin1String("</tool_response>")))) {
            lastQuery = i;
            break;
        }
    }
    // A conversation whose user messages are all wrapped tool results, or that has none, has no
    // query to answer.
    if (lastQuery < 0)
        throw EngineError(QStringLiteral("No user query found in messages."));

    for (qsizetype i = 0; i < messages.size(); ++i) {
        const auto &message = messages[i];
        QString text = message.content.trimmed();
        if (message.role == QLatin1String("system")) {
            // A system message in first place was rendered above; one anywhere else is rejected.
            if (i != 0)
                throw EngineError(QStringLiteral("System message must be at the beginning."));
        } else if (message.role == QLatin1String("user")) {
            mark(QStringLiteral("<|im_start|>user\n"));
            content(text);
            mark(QStringLiteral("<|im_end|>\n"));
        } else if (message.role == QLatin1String("assistant")) {
            QString reasoning;
            // The reasoning is what lies between the last <think> before the first </think> and
            // that close; the answer is what follows the last </think>. For
            // "<think>\nplan\n</think>\n\nHi" the reasoning is "plan" and the text "Hi".
            if (text.contains(QLatin1String("</think>"))) {
                const QString before = text.section(QStringLiteral("</think>"), 0, 0);
                reasoning = stripNewlines(stripNewlines(before, false, true).section(QStringLiteral("<think>"), -1),
                                          true, false);
                text = stripNewlines(text.section(QStringLiteral("</think>"), -1), true, false);
            }
            reasoning = reasoning.trimmed();
            // Only assistant turns after the latest query keep a reasoning block, written even
            // when it is empty; earlier turns lose their reasoning.
            if (i > lastQuery) {
                mark(QStringLiteral("<|im_start|>assistant\n<think>\n"));
                content(reasoning);
                mark(QStringLiteral("\n</think>\n\n"));
            } else {
                mark(QStringLiteral("<|im_start|>assistant\n"));
            }
            content(text);
            mark(QStringLiteral("<|im_end|>\n"));
        } else if (message.role == QLatin1String("tool")) {
            // Consecutive tool results share one user turn: it opens before the first of a run and
            // closes after the last.
            if (i > 0 && messages[i - 1].role != QLatin1String("tool"))
                mark(QStringLiteral("<|im_start|>user"));
            mark(QStringLiteral("\n<tool_response>\n"));
            content(text);
            mark(QStringLiteral("\n</tool_response>"));
            if (i + 1 == messages.size() || messages[i + 1].role != QLatin1String("tool"))
                mark(QStringLiteral("<|im_end|>\n"));
        } else {
            throw EngineError(QStringLiteral("Unexpected message role."));
        }
    }
    // Thinking off: the reasoning block is already closed.
    mark(QStringLiteral("<|im_start|>assistant\n<think>\n\n</think>\n\n"));
    return out;
}
