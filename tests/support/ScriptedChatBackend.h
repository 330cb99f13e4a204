#pragma once

#include "Backends/ChatBackend.h"
#include "Core/Scheduler.h"

#include <QList>
#include <QString>

#include <utility>

// A ChatBackend that answers each call with the next scripted reply and
// records every conversation and tool list it was given. Without a reply
// left it ends the stream with a transport error, so a test that calls the
// backend more often than it planned sees a failure instead of silence.
// Header-only so that only tests that use it need the backends library.
class ScriptedChatBackend final : public ChatBackend {
public:
    // The items one call streams, exactly as yielded.
    using Reply = QList<ChatStreamItem>;

    // Text pieces, then tool calls, then the final chunk.
    static Reply answer(const QStringList &deltas, const QList<ToolCall> &calls = {})
    {
        Reply reply;
        for (const QString &delta : deltas)
            reply.append(ChatResponseChunk::text(delta));
        for (const ToolCall &call : calls)
            reply.append(ChatResponseChunk::call(call));
        reply.append(ChatResponseChunk::final());
        return reply;
    }
    // Text pieces, then the error that ends the stream.
    static Reply failure(const ChatBackendError &error, const QStringList &deltasBefore = {})
    {
        Reply reply;
        for (const QString &delta : deltasBefore)
            reply.append(ChatResponseChunk::text(delta));
        reply.append(error);
        return reply;
    }

    explicit ScriptedChatBackend(QString label = QStringLiteral("Scripted model"))
        : m_label(std::move(label))
    {
    }

    void enqueue(Reply reply) { m_replies.append(std::move(reply)); }
    // Each item is then yielded only after `secondsPerItem` on `scheduler`,
    // so a test can look at the stream half-way (virtual time).
    void setPacing(Scheduler *scheduler, double secondsPerItem)
    {
        m_scheduler = scheduler;
        m_secondsPerItem = secondsPerItem;
    }
    void setLabel(const QString &label) { m_label = label; }

    qsizetype remainingReplies() const { return m_replies.size(); }
    const QList<QList<ChatMessage>> &conversations() const { return m_conversations; }
    const QList<QList<MCPToolDefinition>> &toolLists() const { return m_toolLists; }
    int prepareCount() const { return m_prepareCount; }
    // Every prewarm() as it was asked for, and the number of stopPrewarm() calls.
    struct Prewarm {
        QList<ChatMessage> messages;
        QList<MCPToolDefinition> tools;
    };
    const QList<Prewarm> &prewarms() const { return m_prewarms; }
    int prewarmStops() const { return m_prewarmStops; }

    void prewarm(QList<ChatMessage> messages, QList<MCPToolDefinition> tools) override
    {
        m_prewarms.append({std::move(messages), std::move(tools)});
    }
    void stopPrewarm() override { ++m_prewarmStops; }

    QString label() const override { return m_label; }

    QCoro::AsyncGenerator<ChatStreamItem> stream(ChatRequest request) override
    {
        if (request.maxNewTokens)
            m_limits.append(*request.maxNewTokens);
        return replay(std::move(request.messages), std::move(request.tools), std::move(request.onPromptRead));
    }
    // Shares of the prompt read that a stream with a handler tells, paced
    // like items, before its first item.
    void setPromptReads(QList<double> shares) { m_promptReads = std::move(shares); }

    // The token limit of each limited call, in order.
    const QList<int> &limits() const { return m_limits; }

    QCoro::Task<> prepareModel() override
    {
        ++m_prepareCount;
        co_return;
    }

    // What the backend says stands in its way; the test announces a change
    // to whoever follows it.
    void setUnavailability(std::optional<BackendUnavailability> unavailability)
    {
        m_unavailability = std::move(unavailability);
    }
    std::optional<BackendUnavailability> unavailability() const override { return m_unavailability; }

private:
    QCoro::AsyncGenerator<ChatStreamItem> replay(QList<ChatMessage> messages, QList<MCPToolDefinition> tools,
                                                 PromptProgressHandler onPromptRead)
    {
        m_conversations.append(messages);
        m_toolLists.append(tools);
        Reply reply = m_replies.isEmpty()
                          ? failure(ChatBackendError::transport(QStringLiteral("no scripted reply left")))
                          : m_replies.takeFirst();
        const QList<double> reads = onPromptRead ? m_promptReads : QList<double>();
        for (double share : reads) {
            if (m_scheduler)
                co_await m_scheduler->sleep(m_secondsPerItem);
            onPromptRead(share);
        }
        for (ChatStreamItem item : reply) {
            if (m_scheduler)
                co_await m_scheduler->sleep(m_secondsPerItem);
            co_yield item;
        }
    }

    QList<double> m_promptReads;
    QList<int> m_limits;
    std::optional<BackendUnavailability> m_unavailability;
    QString m_label;
    QList<Reply> m_replies;
    QList<QList<ChatMessage>> m_conversations;
    QList<QList<MCPToolDefinition>> m_toolLists;
    Scheduler *m_scheduler = nullptr;
    double m_secondsPerItem = 0;
    int m_prepareCount = 0;
    QList<Prewarm> m_prewarms;
    int m_prewarmStops = 0;
};
