#pragma once

#include "Models/ChatBackendError.h"
#include "Platform/LanguageModelEvent.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>

// One reply being generated: filled by its generation thread, drained by
// the stream's task, which it wakes on the main thread.
struct GeneratedReply : std::enable_shared_from_this<GeneratedReply> {
    QMutex lock;
    QWaitCondition finishedCondition;
    QList<LanguageModelEvent> events;
    // The latest share of the prompt computed, not yet taken.
    std::optional<double> promptRead;
    std::optional<ChatBackendError> error;
    bool finished = false;
    std::atomic_bool cancelled{false};
    std::coroutine_handle<> waiter; // main thread only

    bool hasNews();
    void pushPromptRead(double share);
    void push(std::optional<LanguageModelEvent> event, std::optional<ChatBackendError> failure, bool end);
    // Resumes the waiting stream task on the main thread.
    void wake();

    // `co_await reply->news()` returns once there are events or the end.
    struct News {
        GeneratedReply *reply;
        bool await_ready() const { return reply->hasNews(); }
        void await_suspend(std::coroutine_handle<> handle) const { reply->waiter = handle; }
        void await_resume() const {}
    };
    News news() { return News{this}; }
};
