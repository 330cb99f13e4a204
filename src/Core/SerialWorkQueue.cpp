/*
 * The first post marks the queue running and starts one pool task that drains it until empty;
 * posts made while it runs only append.
 */
#include "Core/SerialWorkQueue.h"

#include <QThreadPool>

std::shared_ptr<SerialWorkQueue> SerialWorkQueue::create()
{
    return std::shared_ptr<SerialWorkQueue>(new SerialWorkQueue);
}

void SerialWorkQueue::post(std::function<void()> work)
{
    const QMutexLocker lock(&m_mutex);
    m_waiting.push_back(std::move(work));
    if (m_running)
        return;
    m_running = true;
    // The task holds a shared pointer, keeping the queue alive until drained.
    QThreadPool::globalInstance()->start([queue = shared_from_this()] { queue->drain(); });
}

void SerialWorkQueue::drain()
{
    for (;;) {
        std::function<void()> work;
        {
            const QMutexLocker lock(&m_mutex);
            if (m_waiting.empty()) {
                m_running = false;
                return;
            }
            work = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Runs outside the lock, so work may post more.
        work();
    }
}
