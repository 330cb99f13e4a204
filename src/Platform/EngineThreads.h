#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <functional>
#include <optional>

// The compute threads of the inference engines, shared by everything that
// runs one (generations side by side, transcription beside generation), so
// that together they never ask for more threads than the machine has
// physical cores, nor for the cores other programs keep busy: oversubscribed
// ggml threads spin and everything crawls.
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
        Lease(EngineThreads *owner, int threads, int freeCores)
            : m_owner(owner)
            , m_threads(threads)
            , m_freeCores(freeCores)
        {
        }
        EngineThreads *m_owner;
        int m_threads;
        int m_freeCores; // as other programs left them when the work started
    };

    // Cores the other programs kept busy lately (a short window's average).
    using LoadReading = std::function<double()>;

    // `total` threads at most; `load` is read when work starts (none: the
    // machine counts as idle).
    explicit EngineThreads(int total, LoadReading load = {});
    // The process-wide pool, as large as the physical cores this process may
    // run on (or PONDERLY_ENGINE_THREADS, when smaller).
    static EngineThreads &shared();
    static int physicalCores();
    // From /proc/stat less this process's own time (/proc/self/stat), since
    // the previous reading or, when that is stale, over a short window.
    static double busyElsewhere();

    // The threads one piece of work runs on: the cores less those other
    // programs keep busy, shared evenly with the engine work this process
    // runs beside it (`othersHere` pieces). Under full load it keeps two
    // threads, never more than its even share.
    static int threadsFor(int cores, double busyElsewhere, int othersHere);

    // Waits until a thread is free, then takes a fair share (at most `wanted`).
    Lease acquire(int wanted);
    // The same, but gives up once `giveUp` holds (asked every few
    // milliseconds while it waits).
    std::optional<Lease> acquire(int wanted, const std::function<bool()> &giveUp);
    int total() const { return m_total; }
    int inUse() const;

private:
    int fairShare(int freeCores) const;
    std::optional<Lease> take(int wanted, const std::function<bool()> *giveUp);
    void release(int threads);

    const int m_total;
    const LoadReading m_load;
    mutable QMutex m_lock;
    QWaitCondition m_freed;
    int m_used = 0;
    int m_holders = 0;
};
