/*
 * Keeps one process-wide scheduler whose tasks run from a single-shot zero timer. Each turn drains
 * a snapshot of the queue until the budget runs out, then puts the unreached tasks back ahead of
 * any queued meanwhile.
 */
#include "MCP/TurnScheduler.h"

#include <QCoreApplication>

#include <utility>

TurnScheduler &TurnScheduler::mainThread()
{
    static TurnScheduler scheduler;
    return scheduler;
}

void TurnScheduler::queue(QObject *owner, std::function<void(const QElapsedTimer &turn)> task)
{
    m_tasks.append({QPointer<QObject>(owner), std::move(task)});
    queueTurn();
}

void TurnScheduler::queueTurn()
{
    if (!m_nextTurn) {
        // Goes with the application, while this object lives on to the end.
        m_nextTurn = new QTimer(QCoreApplication::instance());
        m_nextTurn->setSingleShot(true);
        m_nextTurn->setInterval(0);
        QObject::connect(m_nextTurn, &QTimer::timeout, [this] { runTurn(); });
    }
    // Starting an active timer would restart it, so a pending turn is left as it is and one turn
    // serves every queued task.
    if (!m_nextTurn->isActive())
        m_nextTurn->start();
}

void TurnScheduler::runTurn()
{
    QElapsedTimer turn;
    turn.start();
    // Tasks queued while these run wait for the next turn.
    auto now = std::exchange(m_tasks, {});
    qsizetype next = 0;
    // The budget is checked before each task, so at least one task runs in every turn.
    while (next < now.size() && turn.nsecsElapsed() < budgetNanoseconds) {
        const auto task = std::move(now[next++]);
        // A task whose owner has been destroyed is dropped without running.
        if (task.first)
            task.second(turn);
    }
    if (next < now.size()) {
        now.remove(0, next);
        m_tasks = now + m_tasks;
    }
    if (!m_tasks.isEmpty())
        queueTurn();
}
