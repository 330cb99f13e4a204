/*
 * Pins the system prompts and user-message wrappers from ResponsePipeline and Prompts to exact
 * sizes and a few exact lines. Any stray edit to the fixed texts then fails here.
 */
#include "Response/Prompts.h"
#include "Response/ResponsePipeline.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// The prompts are fixed texts; their sizes and a few telling details catch
// an edit that slipped in (a lost blank, a plain hyphen for the dash).
TEST(PromptsTest, systemPromptsHaveTheirExactShape)
{
    // Expected size of one prompt in UTF-16 characters, in UTF-8 bytes and in '\n'-separated
    // lines.
    struct Row {
        EscalationKind kind;
        qsizetype characters;
        qsizetype utf8Bytes;
        qsizetype lines;
    };
    // The echo prompt's 563 bytes against 561 characters comes from its one em dash: U+2014 is one
    // UTF-16 unit but three UTF-8 bytes. Its 8 lines mean 7 newlines. Equal counts for the other
    // two mean they are plain ASCII on a single line.
    const Row rows[] = {
        {EscalationKind::echo, 561, 563, 8},
        {EscalationKind::full, 287, 287, 1},
        {EscalationKind::summary, 387, 387, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(toString(row.kind).toStdString());
        const QString prompt = ResponsePipeline::systemPrompt(row.kind);
        EXPECT_EQ(prompt.size(), row.characters);
        EXPECT_EQ(prompt.toUtf8().size(), row.utf8Bytes);
        EXPECT_EQ(prompt.split(QLatin1Char('\n')).size(), row.lines);
        EXPECT_FALSE(prompt.endsWith(QLatin1Char('\n')));
    }

    const QStringList echo = ResponsePipeline::systemPrompt(EscalationKind::echo).split(QLatin1Char('\n'));
    EXPECT_TRUE(echo[1].isEmpty());
    EXPECT_EQ(echo[2], QStringLiteral("Rules:"));
    EXPECT_TRUE(echo[5].contains(QStringLiteral("was   genuinely")));
    EXPECT_EQ(echo[7], QStringLiteral("- Reply with the paraphrase only \u2014 no preamble like \"It sounds like\"."));
    EXPECT_TRUE(ResponsePipeline::systemPrompt(EscalationKind::full)
                    .startsWith(QStringLiteral("You are a helpful thinking partner.")));
    EXPECT_TRUE(ResponsePipeline::systemPrompt(EscalationKind::summary)
                    .endsWith(QStringLiteral("unless the transcript is long.")));
}

TEST(PromptsTest, userMessagesWrapTheTranscriptUnchanged)
{
    // Leading blanks and a trailing newline show that no kind trims the transcript. Echo and
    // summary only put a heading and a blank line before it, and full returns it bare.
    const QString transcript = QStringLiteral("  so I was thinking\n");
    EXPECT_EQ(Prompts::userMessage(EscalationKind::echo, transcript),
              QStringLiteral("Here is what I just said:\n\n  so I was thinking\n"));
    EXPECT_EQ(Prompts::userMessage(EscalationKind::full, transcript), transcript);
    EXPECT_EQ(Prompts::userMessage(EscalationKind::summary, transcript),
              QStringLiteral("Transcript:\n\n  so I was thinking\n"));
}
