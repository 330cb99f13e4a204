#pragma once

#include <QMutex>
#include <QWaitCondition>

// The compute threads of the inference engines, shared by everything that
// runs one (generations side by side, transcription beside generation), so
// that together they never ask for more threads than the machine has
// physical cores: oversubscribed ggml threads spin and everything crawls.
class EngineThreads {
public:
    // A share of the threads for one piece of work, held while it runs.
    class Lease {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        // The threads this work may use now. Call between steps: a share
        // shrinks when others start and grows again when they end.
        int threads();

    private:
        friend class EngineThreads;
        Lease(EngineThreads *owner, int threads) : m_owner(owner), m_threads(threads) {}
        EngineThreads *m_owner;
        int m_threads;
    };

    explicit EngineThreads(int total);
    // The process-wide pool, as large as the physical cores this process may
    // run on (or PONDERLY_ENGINE_THREADS, when smaller).
    static EngineThreads &shared();
    static int physicalCores();

    // Waits until a thread is free, then takes a fair share (at most `wanted`).
    Lease acquire(int wanted);
    int total() const { return m_total; }
    int inUse() const;

private:
    int fairShare() const;
    void release(int threads);

    const int m_total;
    mutable QMutex m_lock;
    QWaitCondition m_freed;
    int m_used = 0;
    int m_holders = 0;
};
