#pragma once

#include <condition_variable>
#include <mutex>

// The compute threads the inference engines share. ggml's worker threads
// spin while they wait, so two engines that together run more threads than
// there are physical cores slow each other down by an order of magnitude:
// each engine leases its threads here for one computation, and the leases
// together never exceed the physical cores.
class ThreadBudget {
public:
    class Lease {
    public:
        Lease(Lease &&other) noexcept : m_budget(other.m_budget), m_count(other.m_count) { other.m_count = 0; }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        int count() const { return m_count; }

    private:
        friend class ThreadBudget;
        Lease(ThreadBudget &budget, int count) : m_budget(budget), m_count(count) {}
        ThreadBudget &m_budget;
        int m_count;
    };

    // The process's budget: the physical cores it may run on.
    static ThreadBudget &instance();
    // Cores (not hardware threads) among the CPUs this process may use.
    static int physicalCores();

    explicit ThreadBudget(int total);

    int total() const { return m_total; }
    // Grants up to `wanted` threads (at least one), as many as are free;
    // waits while none is.
    Lease acquire(int wanted);

private:
    void release(int count);

    const int m_total;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_inUse = 0;
};
