#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <utility>

// Holds the global thread pool to one thread, busy until released: work
// handed to the pool meanwhile waits its turn, so a test can see what the
// asking thread does before that work runs, however soon a busy machine
// would otherwise have run it. Restores the pool's size when it goes.
class HeldThreadPool {
public:
    HeldThreadPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] { m_hold.acquire(); });
    }
    ~HeldThreadPool()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    HeldThreadPool(const HeldThreadPool &) = delete;
    HeldThreadPool &operator=(const HeldThreadPool &) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_hold.release();
    }

private:
    const int m_threads;
    QSemaphore m_hold;
    bool m_released = false;
};
