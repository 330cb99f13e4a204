#pragma once

#include "Core/SerialWorkQueue.h"

class FreedMemoryReturn;

#include <QFuture>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

// What the exchanges of every remote tool server hold of messages not yet
// handled (bodies, lines and events read, a message waiting to be parsed),
// under one limit for the whole process: each exchange is bounded alone,
// and ten servers at their bounds at once would hold ten times as much.
// When the holders together pass the limit, the one that holds the most
// is told to let go, so no server can crowd out the others by sending more
// than they do, and what a server sends alone stays within its own bounds.
// Large messages are parsed one at a time for the whole process too, and
// once large ones were let go, by all of them or by a holder that leaves,
// the memory freed is given back (FreedMemoryReturn). What a holder told to
// let go still holds stays counted until it says it let go, and a message
// whose parse is queued or under way stays counted, after its exchange
// went, until the parse let go of it. Main thread only.
class MessageBudget {
public:
    static constexpr qint64 defaultLimit = 32 * 1024 * 1024;
    // Held at once before the memory is given back once it is let go.
    static constexpr qint64 largeHolding = 1024 * 1024;

    explicit MessageBudget(qint64 limit = defaultLimit);
    MessageBudget(qint64 limit, FreedMemoryReturn &freed);
    MessageBudget(const MessageBudget &) = delete;
    MessageBudget &operator=(const MessageBudget &) = delete;

    // The one every client uses.
    static MessageBudget &shared();

    qint64 limit() const { return m_limit; }
    qint64 held() const { return m_held; }

    // `holder` holds nothing yet; `overLimit` is called, once, when it holds
    // the most of those not told yet as the holders pass the limit: it lets
    // go of what it can at once (and says what it still holds) and holds
    // nothing more.
    void enter(const void *holder, std::function<void()> overLimit);
    // What `holder` holds now.
    void hold(const void *holder, qint64 bytes);
    // `bytes` that `work` (queued or running off the main thread) holds
    // until it finished: it lets go of what it captured before it finishes.
    void holdUntilFinished(const QFuture<void> &work, qint64 bytes);
    // `holder` and what it handled go: a holder that held largeHolding at
    // once has the memory given back.
    void leave(const void *holder);

    // Where large messages are parsed, one after another.
    const std::shared_ptr<SerialWorkQueue> &parsing() const { return m_parsing; }

private:
    struct Holder {
        const void *holder;
        qint64 bytes;
        qint64 most; // held at once
        std::function<void()> overLimit;
        bool told = false; // to let go
    };
    qsizetype indexOf(const void *holder) const;
    void settle();

    qint64 m_limit;
    FreedMemoryReturn &m_freed;
    qint64 m_held = 0;
    qint64 m_peak = 0; // since all was let go last
    QList<Holder> m_holders;
    bool m_settling = false;
    // The watchers of the work held until it finished.
    std::unique_ptr<QObject> m_workWatchers = std::make_unique<QObject>();
    std::shared_ptr<SerialWorkQueue> m_parsing = SerialWorkQueue::create();
};
