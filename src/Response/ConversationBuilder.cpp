/*
 * Rebuilds a session's conversation for a full answer. The transcript is split into words and the
 * non-empty full answers are taken in date order. The words before the count held by each answer's
 * over-text become a user message ahead of that answer, and what is left of the transcript closes
 * the list.
 */
#include "Response/ConversationBuilder.h"

#include "Core/Text.h"

#include <algorithm>

namespace {

// Splits on runs of whitespace and ignores leading and trailing ones: " a  b\n" gives ["a", "b"].
QStringList words(const QString &text)
{
    QStringList result;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            if (start >= 0)
                result.append(text.sliced(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        result.append(text.sliced(start));
    return result;
}

// Neighbours of the same role become one message, separated by a blank line.
void append(const ChatMessage &next, QList<ChatMessage> &messages)
{
    if (!messages.isEmpty() && messages.last().role == next.role) {
        ChatMessage &last = messages.last();
        last.content = last.content + QStringLiteral("\n\n") + next.content;
        // The merged message keeps no tool call ID or tool calls, only the joined text.
        last.toolCallID.reset();
        last.toolCalls.clear();
        return;
    }
    messages.append(next);
}

QString joined(const QStringList &words, qsizetype from, qsizetype to)
{
    return words.mid(from, to - from).join(QLatin1Char(' '));
}

} // namespace

namespace ConversationBuilder {

QList<ChatMessage> turns(const QString &fullTranscript, const QList<StoredResponse> &responses)
{
    const QStringList transcriptWords = words(fullTranscript);
    const qsizetype wordCount = transcriptWords.size();

    QList<StoredResponse> ordered = responses;
    // Stable, so responses with equal dates keep the order they were given in.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const StoredResponse &a, const StoredResponse &b) { return a.date < b.date; });

    qsizetype placed = 0;
    QList<ChatMessage> messages;
    for (const StoredResponse &response : ordered) {
        if (response.kind != EscalationKind::full)
            continue;
        const QString answer = Text::trimmed(response.text);
        if (answer.isEmpty())
            continue;
        const qsizetype covered = response.overText ? words(*response.overText).size() : wordCount;
        // With 10 words and placed at 4, an over-text of 3 words gives end 4, so no user message
        // is added and the answer merges into the previous answer. An over-text of 12 words is
        // clamped to 10, and a missing over-text takes all 10.
        const qsizetype end = std::min(wordCount, std::max(placed, covered));
        if (placed < end) {
            append(ChatMessage::user(joined(transcriptWords, placed, end)), messages);
            placed = end;
        }
        // An answer with nothing said before it has no place in the conversation.
        if (!messages.isEmpty())
            append(ChatMessage::assistant(answer), messages);
    }
    if (placed < wordCount)
        append(ChatMessage::user(joined(transcriptWords, placed, wordCount)), messages);
    while (!messages.isEmpty() && messages.last().role != ChatMessage::Role::user)
        messages.removeLast();
    return messages;
}

} // namespace ConversationBuilder
