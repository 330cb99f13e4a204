#pragma once

#include "Backends/ChatRequest.h"
#include "Models/BackendUnavailability.h"
#include "Models/ChatBackendError.h"
#include "Models/ChatMessage.h"
#include "Models/ChatResponseChunk.h"
#include "Models/MCPToolDefinition.h"

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

// One item of a backend's answer stream: a chunk, or the error that ends it.
using ChatStreamItem = std::variant<ChatResponseChunk, ChatBackendError>;

// A language-model backend as the controller, the response pipeline and the
// history window use it. Failures travel through the stream, never as
// exceptions. The backend must outlive the streams and tasks it returns.
class ChatBackend {
public:
    virtual ~ChatBackend() = default;

    // The display label, copied into every response.
    virtual QString label() const = 0;

    // Answers the request. The stream yields text and tool-call chunks, then
    // one final chunk and ends; on a failure it ends with an error item
    // instead, possibly after some chunks.
    virtual QCoro::AsyncGenerator<ChatStreamItem> stream(ChatRequest request) = 0;
    using PromptProgressHandler = ChatRequest::PromptProgressHandler;

    // Brings the backend into a state in which it can answer. Never fails.
    virtual QCoro::Task<> prepareModel() = 0;

    // What keeps the backend from answering now, as it stands; none when a
    // request may go ahead. A backend whose readiness changes over time
    // announces each change to whoever follows it (LocalBackend through its
    // unavailabilityChanged signal).
    virtual std::optional<BackendUnavailability> unavailability() const { return std::nullopt; }

    // Computes ahead, at low priority, what a later stream() of these
    // messages and tools, or of ones that continue them, can take up; the
    // answer is the same, only sooner. Returns at once. A backend that cannot
    // compute ahead has nothing to do.
    virtual void prewarm(QList<ChatMessage> messages, QList<MCPToolDefinition> tools)
    {
        Q_UNUSED(messages);
        Q_UNUSED(tools);
    }
    // Ends the computing ahead that runs, if any, at once.
    virtual void stopPrewarm() {}

    // The whole answer as one trimmed text: every text delta joined, tool
    // calls ignored. An error in the stream is returned instead of the text.
    // With `maxNewTokens`, the reply is cut after that many tokens.
    QCoro::Task<std::variant<QString, ChatBackendError>> complete(QList<ChatMessage> messages,
                                                                  QList<MCPToolDefinition> tools,
                                                                  std::optional<int> maxNewTokens = std::nullopt);
};
