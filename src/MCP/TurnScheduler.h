#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>

// Shares each turn of the main thread's event loop among the readers of
// outside input: the tasks queued for a turn run in order until `budget`
// has passed since the turn began, and those not reached go first in the
// next turn. However many replies are being read at once, a turn of theirs
// takes about `budget` plus one step of the last task. Turns are started
// by a zero timer, not a posted event: Qt delivers events posted while
// posted events are delivered in the same pass, so a turn that queued the
// next would run on before timers, sockets and input had theirs.
// Main thread only.
class TurnScheduler {
public:
    static constexpr qint64 budgetNanoseconds = 2'000'000;

    static TurnScheduler &mainThread();

    // Runs `task` once, in a coming turn, unless `owner` is gone by then.
    // The task gets the turn's clock and stops its steps once it reads
    // past `budgetNanoseconds`; it queues itself again for more.
    void queue(QObject *owner, std::function<void(const QElapsedTimer &turn)> task);

private:
    void runTurn();
    void queueTurn();

    // Each task with its owner, in the order they were queued.
    QList<std::pair<QPointer<QObject>, std::function<void(const QElapsedTimer &)>>> m_tasks;
    QPointer<QTimer> m_nextTurn;
};
