/*
 * Checks that complete joins a streamed reply into one trimmed string or returns its error, and
 * that the scripted backend paces chunks on a virtual clock and fails once its queue is empty.
 */
#include "support/ScriptedChatBackend.h"
#include "support/VirtualScheduler.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using Result = std::variant<QString, ChatBackendError>;

// A tool call placed in a reply, so the first case shows that tool calls leave the joined text
// unchanged.
const ToolCall lookup{QStringLiteral("call-1"), QStringLiteral("search_sessions"), QStringLiteral("{}")};

} // namespace

TEST(ChatBackendComplete, JoinsTextDeltasTrimsAndPassesErrorsThrough)
{
    struct Case {
        const char *name;
        ScriptedChatBackend::Reply reply;
        Result expected;
    };
    // The failing case streams "partial" first, yet the result is only the error. In the last
    // case, text after the final chunk is still joined.
    const Case cases[] = {
        {"pieces with blanks and a tool call",
         ScriptedChatBackend::answer({QStringLiteral("  first"), QStringLiteral(" second\n")}, {lookup}),
         QStringLiteral("first second")},
        {"only the final chunk", ScriptedChatBackend::answer({}), QString()},
        {"text then a failure",
         ScriptedChatBackend::failure(ChatBackendError::http(503, QStringLiteral("busy")), {QStringLiteral("partial")}),
         ChatBackendError::http(503, QStringLiteral("busy"))},
        {"text after the final chunk still counts",
         {ChatResponseChunk::text(QStringLiteral("a")), ChatResponseChunk::final(),
          ChatResponseChunk::text(QStringLiteral("b"))},
         QStringLiteral("ab")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChatBackend backend;
        backend.enqueue(c.reply);
        const QList<ChatMessage> messages{ChatMessage::user(QStringLiteral("Reply with: ok"))};
        // waitFor drives the coroutine to its end on the calling thread.
        const Result result = QCoro::waitFor(backend.complete(messages, {}));
        EXPECT_EQ(result, c.expected);
        // The backend records each request's messages and tool list; complete here was given no
        // tools.
        ASSERT_EQ(backend.conversations().size(), 1);
        EXPECT_EQ(backend.conversations().first(), messages);
        EXPECT_TRUE(backend.toolLists().first().isEmpty());
    }
}

TEST(ScriptedChatBackend, PacesItsStreamInVirtualTimeAndFailsWhenOutOfReplies)
{
    VirtualScheduler scheduler;
    ScriptedChatBackend backend;
    backend.setPacing(&scheduler, 1.0);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("a"), QStringLiteral("b")}));

    QStringList seen;
    bool finished = false;
    auto consume = [&]() -> QCoro::Task<> {
        auto stream = backend.stream({{ChatMessage::user(QStringLiteral("q"))}, {}, {}, std::nullopt});
        QCORO_FOREACH(const ChatStreamItem &item, stream)
        {
            if (const auto *chunk = std::get_if<ChatResponseChunk>(&item); chunk && chunk->textDelta)
                seen.append(*chunk->textDelta);
        }
        finished = true;
    };
    auto task = consume();
    // After 1.0 virtual seconds only the first chunk has arrived, and the stream is still open.
    scheduler.advance(1.0);
    EXPECT_EQ(seen, QStringList{QStringLiteral("a")});
    EXPECT_FALSE(finished);
    scheduler.advance(2.0);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(finished);

    // Pacing is removed so the next call runs without the scheduler; with no reply queued, it
    // yields a transport error.
    backend.setPacing(nullptr, 0);
    const Result extra = QCoro::waitFor(backend.complete({}, {}));
    ASSERT_TRUE(std::holds_alternative<ChatBackendError>(extra));
    EXPECT_EQ(std::get<ChatBackendError>(extra).kind, ChatBackendError::Kind::transport);
}
