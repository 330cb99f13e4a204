#include "MCP/MessageBudget.h"

#include "MCP/FreedMemoryReturn.h"

#include <algorithm>
#include <utility>

MessageBudget::MessageBudget(qint64 limit)
    : MessageBudget(limit, FreedMemoryReturn::process())
{
}

MessageBudget::MessageBudget(qint64 limit, FreedMemoryReturn &freed)
    : m_limit(limit)
    , m_freed(freed)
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
        m_holders.append({holder, 0, 0, std::move(overLimit)});
}

void MessageBudget::hold(const void *holder, qint64 bytes)
{
    const qsizetype index = indexOf(holder);
    if (index < 0)
        return;
    m_held += bytes - m_holders[index].bytes;
    m_holders[index].bytes = bytes;
    m_holders[index].most = std::max(m_holders[index].most, bytes);
    settle();
}

void MessageBudget::leave(const void *holder)
{
    const qsizetype index = indexOf(holder);
    if (index < 0)
        return;
    m_held -= m_holders[index].bytes;
    // What it handled (an answer, say) is being freed now.
    if (m_holders[index].most >= largeHolding)
        m_freed.largeBlocksFreed();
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
    if (m_held == 0 && m_peak >= largeHolding) {
        m_peak = 0;
        m_freed.largeBlocksFreed();
    }
}
