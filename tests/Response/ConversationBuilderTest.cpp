/*
 * Checks ConversationBuilder::turns, which splits a transcript into user turns and places each
 * stored full answer after the words its over-text covers. The helpers build StoredResponse values
 * with fresh ids and dates in seconds. Each table row gives a transcript, the responses and the
 * exact messages expected. The rows are compared one message at a time, so a failure names both
 * the index and the content.
 */
#include "Response/ConversationBuilder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// `date` goes through Instant::fromSeconds, and the rows use it to order answers. With no
// `overText`, the response carries std::nullopt, which the table expects to cover every word.
StoredResponse response(EscalationKind kind, const QString &text, double date,
                        std::optional<QString> overText = std::nullopt)
{
    return StoredResponse{QUuid::createUuid(), kind, text, Instant::fromSeconds(date), std::move(overText)};
}

StoredResponse full(const QString &text, double date, std::optional<QString> overText = std::nullopt)
{
    return response(EscalationKind::full, text, date, std::move(overText));
}

// One table row: the transcript, the stored responses and the exact turns turns() must return.
struct Case {
    const char *name;
    QString transcript;
    QList<StoredResponse> responses;
    QList<ChatMessage> expected;
};

ChatMessage user(const char *text)
{
    return ChatMessage::user(QString::fromUtf8(text));
}

ChatMessage assistant(const char *text)
{
    return ChatMessage::assistant(QString::fromUtf8(text));
}

} // namespace

TEST(ConversationBuilderTest, placesEachFullAnswerAfterTheWordsItAnswered)
{
    const QString abcd = QStringLiteral("a b c d");
    // Worked trace for the "later answer" row: A1 covers "a b" and is placed after it. A2 covers
    // all four words, so it could only stand after everything. The result ends at user("c d") and
    // A2 is dropped.
    const QList<Case> cases = {
        {"empty transcript, no responses", QString(), {}, {}},
        {"no responses", abcd, {}, {user("a b c d")}},
        {"one answer over two words", abcd, {full("A1", 10, "a b")}, {user("a b"), assistant("A1"), user("c d")}},
        {"a later answer over everything is dropped at the end",
         abcd,
         {full("A1", 10, "a b"), full("A2", 20, "a b c d")},
         {user("a b"), assistant("A1"), user("c d")}},
        {"answers placed by date, not by list order",
         abcd,
         {full("A1", 20, "a b"), full("A3", 10, "a")},
         {user("a"), assistant("A3"), user("b"), assistant("A1"), user("c d")}},
        {"equal dates keep the given order and merge with a blank line",
         abcd,
         {full("first", 10, "a b"), full("second", 10, "a b")},
         {user("a b"), assistant("first\n\nsecond"), user("c d")}},
        {"echoes, summaries and blank answers change nothing",
         abcd,
         {response(EscalationKind::echo, "E", 5, "a b"), response(EscalationKind::summary, "S", 6, "a"),
          full(" \n\t", 7, "a b")},
         {user("a b c d")}},
        {"an answer over an empty text would stand first and is left out",
         abcd,
         {full("A0", 5, QString())},
         {user("a b c d")}},
        {"an answer with no more words than placed joins the one before",
         abcd,
         {full("A1", 10, "a b"), full("A2", 20, "a")},
         {user("a b"), assistant("A1\n\nA2"), user("c d")}},
        {"an answer without over-text covers every word, then is dropped", abcd, {full("A1", 10)}, {user("a b c d")}},
        {"an over-text longer than the transcript is cut to it",
         QStringLiteral("a b"),
         {full("A1", 10, "a b c d e"), full("A2", 20, "a b c d e f")},
         {user("a b")}},
        {"the answer text is trimmed", abcd, {full("  A1\n", 10, "a b")}, {user("a b"), assistant("A1"), user("c d")}},
        {"runs of white space between words become single blanks",
         QStringLiteral("  a\tb\n\nc   d \u00a0e\n"),
         {full("A1", 10, "a\nb")},
         {user("a b"), assistant("A1"), user("c d e")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ChatMessage> messages = ConversationBuilder::turns(c.transcript, c.responses);
        // The sizes are asserted first, so the indexing below stays within both lists.
        ASSERT_EQ(messages.size(), c.expected.size());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE(i);
            // Content is printed as well, since a mismatch inside a long merged answer is hard to
            // read from the message comparison alone.
            EXPECT_EQ(messages[i], c.expected[i]) << messages[i].content.toStdString();
        }
    }
}
