#include "MCP/MessageBudget.h"

#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

#include <utility>

namespace {

// Once this much was let go, the allocator gives its free pages back: the
// parsed messages were freed on worker threads, whose arenas keep them. A
// moment later, once what the ended exchanges held is gone too.
constexpr qint64 trimAfter = 8 * 1024 * 1024;
constexpr int trimDelayMilliseconds = 1000;

} // namespace

MessageBudget::MessageBudget(qint64 limit)
    : m_limit(limit)
{
}

MessageBudget &MessageBudget::shared()
{
    static MessageBudget budget;
    return budget;
}

qsizetype MessageBudget::indexOf(const void *holder) const
{
    for (qsizetype i = 0; i < m_holders.size(); ++i) {
        if (m_holders[i].holder == holder)
            return i;
    }
    return -1;
}

void MessageBudget::enter(const void *holder, std::function<void()> overLimit)
{
    if (indexOf(holder) < 0)
        m_holders.append({holder, 0, std::move(overLimit)});
}

void MessageBudget::hold(const void *holder, qint64 bytes)
{
    const qsizetype index = indexOf(holder);
    if (index < 0)
        return;
    m_held += bytes - m_holders[index].bytes;
    m_holders[index].bytes = bytes;
    settle();
}

void MessageBudget::leave(const void *holder)
{
    const qsizetype index = indexOf(holder);
    if (index < 0)
        return;
    m_held -= m_holders[index].bytes;
    m_holders.removeAt(index);
    settle();
}

void MessageBudget::settle()
{
    while (m_held > m_limit) {
        qsizetype largest = 0;
        for (qsizetype i = 1; i < m_holders.size(); ++i) {
            if (m_holders[i].bytes > m_holders[largest].bytes)
                largest = i;
        }
        m_held -= std::exchange(m_holders[largest].bytes, 0);
        // It may leave, or hold again, from inside the call.
        const std::function<void()> overLimit = m_holders[largest].overLimit;
        if (overLimit)
            overLimit();
    }
    m_peak = std::max(m_peak, m_held);
    if (m_held == 0 && m_peak >= trimAfter) {
        m_peak = 0;
        QTimer::singleShot(trimDelayMilliseconds, [] {
            if (QThreadPool *pool = QThreadPool::globalInstance())
                pool->start([] { malloc_trim(0); });
        });
    }
}
