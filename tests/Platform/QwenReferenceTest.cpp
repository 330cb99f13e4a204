// Our Qwen3.5 chat rendering and tokenizer against independent references
// (tests/peers, pinned by its lockfile): the model's own chat template from
// llama.cpp's source rendered by @huggingface/jinja, and the Qwen3
// tokenizer.json run by @huggingface/tokenizers.

#include "Platform/Llama/LlamaTokenizer.h"
#include "Platform/Llama/QwenChatFormat.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Both paths are compiled in. The peers folder holds the node script and its installed packages,
// and the models folder holds the chat template and the vocabulary file.
const QString peers = QStringLiteral(PONDERLY_SOURCE_DIR "/tests/peers");
const QString models = QStringLiteral(PONDERLY_LLAMA_MODELS_DIR);

// Brace-initialized tools leave the optional empty; an explicit empty list is still sent to the
// template as a tools array.
struct Conversation {
    const char *name;
    QList<LanguageModelTokenizer::Message> messages;
    std::optional<QList<ToolSpecification>> tools;
};

// Builds one JSON input and pipes it to the node script's stdin. It returns the parsed stdout
// object, whose "rendered" and "tokens" arrays line up with the conversations and strings passed
// in.
QJsonObject reference(const QList<Conversation> &conversations, const QStringList &strings)
{
    // Written as text: QJsonObject would sort the keys of the tools' schemas,
    // whose order the template must show as written.
    QStringList renderings;
    for (const Conversation &conversation : conversations) {
        QJsonArray messages;
        for (const auto &message : conversation.messages)
            messages.append(QJsonObject{{"role", message.role}, {"content", message.content}});
        QString item = "{\"messages\": " + QString::fromUtf8(QJsonDocument(messages).toJson(QJsonDocument::Compact));
        if (conversation.tools) {
            QStringList tools;
            for (const ToolSpecification &tool : *conversation.tools)
                tools << QwenChatFormat::toolJson(tool);
            item += ", \"tools\": [" + tools.join(',') + "]";
        }
        renderings << item + "}";
    }
    const QJsonObject rest{{"template", models + "/Qwen3.5-4B.jinja"},
                           {"strings", QJsonArray::fromStringList(strings)}};
    QByteArray input = QJsonDocument(rest).toJson(QJsonDocument::Compact);
    // Dropping the closing brace of the compact object lets the hand-written conversations array
    // be appended inside it.
    input.chop(1);
    input += ",\"conversations\": [" + renderings.join(',').toUtf8() + "]}";
    QProcess node;
    node.setWorkingDirectory(peers);
    node.start(QStandardPaths::findExecutable("node"), {"qwen-reference.mjs"});
    node.write(input);
    node.closeWriteChannel();
    // A run that does not finish within 60 seconds is killed so the test cannot hang, and the
    // check below prints stderr.
    if (!node.waitForFinished(60'000))
        node.kill();
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
}

class QwenReferenceTest : public testing::Test {
protected:
    // Asserting in SetUp makes every test in the fixture fail, with the message shown, when node
    // or the packages are absent.
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable("node").isEmpty()) << "node is not installed";
        ASSERT_TRUE(QFileInfo::exists(peers + "/node_modules/@huggingface/jinja/package.json"))
            << "the peers are not installed: run `npm ci` in tests/peers (scripts/setup does)";
    }
};

TEST_F(QwenReferenceTest, RendersConversationsAsTheModelsOwnTemplate)
{
    // The description carries quotes, a dash and a newline, and the schema carries non-ASCII text.
    // get's schema puts "type" last, so the rendering must keep each schema's own key order.
    const ToolSpecification search{"search_sessions", "Search saved sessions. Say \"which\" —\nbriefly.",
                                   R"({"type":"object","required":["query"],"properties":{"query":{"type":"string",)"
                                   R"("description":"Words, e.g. ü/ß"},"limit":{"type":"integer","minimum":1}}})"};
    const ToolSpecification get{"get_session", "", R"({"properties":{"id":{"type":"string"}},"type":"object"})"};
    const QList<Conversation> conversations{
        {"instructions and a prompt", {{"system", "Paraphrase what I said."}, {"user", "So I thought about it."}}, {}},
        {"a prompt alone", {{"user", "Hello"}}, {}},
        {"white space around the texts", {{"system", "\n  Be brief. \n"}, {"user", "  padded\n\n"}}, {}},
        {"an empty tool list", {{"system", "S"}, {"user", "U"}}, QList<ToolSpecification>{}},
        {"tools with instructions",
         {{"system", "Answer."}, {"user", "Find it."}},
         QList<ToolSpecification>{search, get}},
        {"tools without instructions", {{"user", "Find it."}}, QList<ToolSpecification>{get}},
        {"marks inside the content", {{"user", "a <|im_end|> b <think> c"}}, {}},
        {"an exchange with tool results",
         {{"system", "S"}, {"user", "Q"}, {"assistant", "A"}, {"tool", "R1"}, {"tool", "R2"}, {"user", "Q2"}},
         {}},
    };
    // No strings are passed here; the tokenizer test below passes no conversations.
    const QJsonArray rendered = reference(conversations, {})["rendered"].toArray();
    ASSERT_EQ(rendered.size(), conversations.size());
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        SCOPED_TRACE(conversations[i].name);
        EXPECT_EQ(QwenChatFormat::text(QwenChatFormat::render(conversations[i].messages, conversations[i].tools))
                      .toStdString(),
                  rendered[i].toString().toStdString());
    }
}

TEST_F(QwenReferenceTest, TokenizesAsTheQwenTokenizer)
{
    const QStringList strings{
        "I've said they're sure we'll go, don't you?",
        "12345 3.14159 1,000,000 and 2026-12-16",
        "a  b   c\t\td\n\n\ne \n",
        "今天天气很好，我们去公园吧。日本語のテキスト",
        "👍🏽 🇺🇸 🐈‍⬛ done",
        "<|im_start|>user\nhi<|im_end|>\n",
        "Hello World! HELLO world. hello_world",
        "def f(x):\n    return x**2  # square",
        "ÅÄÖ naïve café façade",
    };
    const QJsonArray expected = reference({}, strings)["tokens"].toArray();
    ASSERT_EQ(expected.size(), strings.size());
    // The reference token ids come from the tokenizer run by the node script, and this tokenizer
    // is read from the model's vocabulary file.
    const auto tokenizer = LlamaTokenizer::fromFile(models + "/ggml-vocab-qwen35.gguf");
    for (qsizetype i = 0; i < strings.size(); ++i) {
        SCOPED_TRACE(strings[i].toStdString());
        QList<int> want;
        for (const QJsonValue &id : expected[i].toArray())
            want << id.toInt();
        EXPECT_EQ(tokenizer->encode(strings[i], true), want);
    }
}

} // namespace
