#pragma once

#include <QMutex>

#include <deque>
#include <functional>
#include <memory>

// Runs work on the global thread pool one piece at a time, in the order it
// was posted. Work left when the owner lets go still runs (the queue lives
// on in it), so the owner never waits for it.
class SerialWorkQueue : public std::enable_shared_from_this<SerialWorkQueue> {
public:
    static std::shared_ptr<SerialWorkQueue> create();

    void post(std::function<void()> work);

private:
    SerialWorkQueue() = default;
    void drain();

    QMutex m_mutex;
    std::deque<std::function<void()>> m_waiting;
    bool m_running = false;
};
