/*
 * Keeps holders keyed by address, each with its current and largest byte count, plus a running
 * total. hold and leave adjust the total and call settle. settle tells the largest holder not yet
 * told, among those with a callback, to let go, until the total is within the limit or none is
 * left. holdUntilFinished makes a future watcher a holder without a callback that leaves when its
 * work finishes. Freed memory is returned when a holder that once held largeHolding leaves, and
 * when the total reaches zero after a peak of at least largeHolding.
 */
#include "MCP/MessageBudget.h"

#include "MCP/FreedMemoryReturn.h"

#include <QFutureWatcher>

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
    // Built on first use with the default limit.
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
    // A repeated enter is ignored and keeps the first callback.
    if (indexOf(holder) < 0)
        m_holders.append({holder, 0, 0, std::move(overLimit)});
}

void MessageBudget::hold(const void *holder, qint64 bytes)
{
    const qsizetype index = indexOf(holder);
    if (index < 0)
        return;
    // Only the change counts: going from 100 to 300 bytes adds 200 to the total.
    m_held += bytes - m_holders[index].bytes;
    m_holders[index].bytes = bytes;
    m_holders[index].most = std::max(m_holders[index].most, bytes);
    settle();
}

void MessageBudget::holdUntilFinished(const QFuture<void> &work, qint64 bytes)
{
    if (bytes <= 0 || work.isFinished())
        return;
    auto *watcher = new QFutureWatcher<void>(m_workWatchers.get());
    // No callback, so settle never picks it.
    enter(watcher, {});
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher] {
        leave(watcher);
        watcher->deleteLater();
    });
    watcher->setFuture(work);
    hold(watcher, bytes);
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
    // A holder told to let go says what it still holds from inside the
    // call: the loop below goes on with that.
    if (m_settling)
        return;
    m_settling = true;
    // With a limit of 32 MiB and holders of 20 and 15 MiB, the 20 MiB holder is told. If it then
    // reports 5 MiB, the total is 20 MiB and the loop stops.
    while (m_held > m_limit) {
        qsizetype largest = -1;
        for (qsizetype i = 0; i < m_holders.size(); ++i) {
            const Holder &candidate = m_holders[i];
            if (!candidate.told && candidate.overLimit && candidate.bytes > 0
                && (largest < 0 || candidate.bytes > m_holders[largest].bytes))
                largest = i;
        }
        if (largest < 0)
            break; // all that is held is being let go
        m_holders[largest].told = true;
        // It may leave, or hold again, from inside the call.
        const std::function<void()> overLimit = m_holders[largest].overLimit;
        overLimit();
    }
    m_settling = false;
    m_peak = std::max(m_peak, m_held);
    // The peak restarts once everything is let go.
    if (m_held == 0 && m_peak >= largeHolding) {
        m_peak = 0;
        m_freed.largeBlocksFreed();
    }
}
