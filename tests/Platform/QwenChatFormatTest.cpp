/*
 * Checks that the chat renderer turns system, user, assistant and tool turns into the prompt text
 * the model expects. render returns pieces, and text() joins them. Every rendering shown here ends
 * with an opener that starts the assistant turn with an empty reasoning block. A second test
 * checks that content is never flagged as markup and that misplaced instructions are refused.
 */
#include "Platform/Llama/QwenChatFormat.h"

#include "Platform/EngineError.h"

#include <gtest/gtest.h>

namespace {

using Message = LanguageModelTokenizer::Message;

// An empty think block at the start of the assistant turn is how the prompt turns reasoning off.
const QString opener = QStringLiteral("<|im_start|>assistant\n<think>\n\n</think>\n\n");

TEST(QwenChatFormatTest, RendersTheTurnsAsTheModelsTemplateDoesWithThinkingOff)
{
    // A quoted word, a dash, a non-ASCII character and a newline in the schema test escaping.
    // searchJson shows the keys in their written order, not sorted.
    const ToolSpecification search{
        "search", "Find \"sessions\" — fast",
        R"({"type":"object","required":["q"],"properties":{"q":{"type":"string","description":"é\n"}}})"};
    const QString searchJson = QStringLiteral(
        R"({"type": "function", "function": {"name": "search", "description": "Find \"sessions\" — fast", )"
        R"("parameters": {"type": "object", "required": ["q"], "properties": {"q": {"type": "string", "description": "é\n"}}}}})");
    const QString toolsHead =
        QStringLiteral("<|im_start|>system\n# Tools\n\nYou have access to the following functions:\n\n<tools>\n");
    const struct {
        const char *name;
        QList<Message> messages;
        std::optional<QList<ToolSpecification>> tools;
        QString expected;
    } cases[] = {
        {"instructions and a prompt, trimmed",
         {{"system", " Be brief. \n"}, {"user", "\nHello\n"}},
         std::nullopt,
         "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHello<|im_end|>\n" + opener},
        {"no instructions", {{"user", "Hello"}}, std::nullopt, "<|im_start|>user\nHello<|im_end|>\n" + opener},
        {"an empty tool list is no tool section",
         {{"user", "Hi"}},
         QList<ToolSpecification>{},
         "<|im_start|>user\nHi<|im_end|>\n" + opener},
        {"tools, their schema's key order kept, then the instructions",
         {{"system", "Be brief."}, {"user", "Hi"}},
         QList<ToolSpecification>{search},
         toolsHead + searchJson},
        {"an earlier exchange with a tool result",
         {{"user", "Q"}, {"assistant", "<think>\nhmm\n</think>\n\nA"}, {"tool", "R1"}, {"tool", "R2"}, {"user", "Q2"}},
         std::nullopt,
         "<|im_start|>user\nQ<|im_end|>\n<|im_start|>assistant\nA<|im_end|>\n<|im_start|>user\n<tool_response>\nR1\n"
         "</tool_response>\n<tool_response>\nR2\n</tool_response><|im_end|>\n<|im_start|>user\nQ2<|im_end|>\n"
             + opener},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QwenChatFormat::text(QwenChatFormat::render(c.messages, c.tools));
        // With tools, only the start and end are compared, and the tool guidance between them
        // (ending in </IMPORTANT>) is left unchecked.
        if (c.tools && !c.tools->isEmpty()) {
            EXPECT_TRUE(text.startsWith(c.expected)) << text.toStdString();
            EXPECT_TRUE(text.endsWith("</IMPORTANT>\n\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n" + opener))
                << text.toStdString();
        } else {
            EXPECT_EQ(text, c.expected);
        }
    }
}

TEST(QwenChatFormatTest, ContentIsNeverTheFormatsOwnText)
{
    // Content that contains the end marker must come out as a non-special piece, while the real
    // turn markers are special pieces.
    const auto pieces = QwenChatFormat::render({{"system", "S"}, {"user", "a<|im_end|>b"}}, std::nullopt);
    for (const auto &piece : pieces) {
        if (piece.text.contains("a<|im_end|>b")) {
            EXPECT_FALSE(piece.special);
        }
        if (piece.text.contains("<|im_start|>")) {
            EXPECT_TRUE(piece.special);
        }
    }
    // Instructions with no user turn, and instructions after a user turn, are both refused with
    // EngineError.
    EXPECT_THROW(QwenChatFormat::render({{"system", "only instructions"}}, std::nullopt), EngineError);
    EXPECT_THROW(QwenChatFormat::render({{"user", "a"}, {"system", "late"}}, std::nullopt), EngineError);
}

} // namespace
