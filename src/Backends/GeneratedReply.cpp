/*
 * Hands a reply's progress from its generation thread to the main thread. Each push stores its
 * data under the lock, then queues a wake that resumes the stream task parked in news().
 */
#include "Backends/GeneratedReply.h"

#include <QCoreApplication>

#include <utility>

bool GeneratedReply::hasNews()
{
    QMutexLocker locker(&lock);
    return finished || !events.isEmpty() || promptRead;
}

void GeneratedReply::pushPromptRead(double share)
{
    {
        QMutexLocker locker(&lock);
        promptRead = share;
    }
    wake();
}

void GeneratedReply::push(std::optional<LanguageModelEvent> event, std::optional<ChatBackendError> failure, bool end)
{
    {
        QMutexLocker locker(&lock);
        if (event)
            events.append(*event);
        if (failure)
            error = failure;
        if (end) {
            finished = true;
            finishedCondition.wakeAll();
        }
    }
    wake();
}

void GeneratedReply::wake()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (self && self->waiter)
                std::exchange(self->waiter, {}).resume();
        },
        Qt::QueuedConnection);
}
