/*
 * A counting budget of compute threads, guarded by a mutex and a condition variable. acquire
 * blocks until a thread is free and grants a share; the returned Lease gives its count back
 * through release when destroyed, which wakes the waiters. The process-wide instance is sized by
 * physicalCores, which counts distinct package and core pairs among the CPUs in the affinity mask.
 */
#include "Platform/ThreadBudget.h"

#include <QFile>
#include <QSet>
#include <QThread>

#include <sched.h>

#include <algorithm>

ThreadBudget::Lease::~Lease()
{
    // A moved-from lease has a count of 0 and gives nothing back.
    if (m_count > 0)
        m_budget.release(m_count);
}

ThreadBudget &ThreadBudget::instance()
{
    static ThreadBudget budget(physicalCores());
    return budget;
}

namespace {

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace

int ThreadBudget::physicalCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return std::max(1, QThread::idealThreadCount());
    // Hardware threads of one core share its package and core id.
    QSet<QByteArray> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        const QString topology = QStringLiteral("/sys/devices/system/cpu/cpu%1/topology/").arg(cpu);
        const QByteArray package = readSmall(topology + "physical_package_id");
        const QByteArray core = readSmall(topology + "core_id");
        // With topology present, CPUs 0 to 7 with two hardware threads per core give four distinct
        // pairs, so 4.
        if (package.isEmpty() || core.isEmpty())
            return std::max(1, CPU_COUNT(&allowed)); // no topology: count every CPU
        cores.insert(package + ':' + core);
    }
    return std::max<int>(1, int(cores.size()));
}

ThreadBudget::ThreadBudget(int total) : m_total(std::max(1, total)) {}

ThreadBudget::Lease ThreadBudget::acquire(int wanted)
{
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [this] { return m_inUse < m_total; });
    // For example, with a total of 4, 3 in use and 8 wanted, 1 is granted; a wanted count of 0 is
    // still granted 1.
    const int granted = std::clamp(wanted, 1, m_total - m_inUse);
    m_inUse += granted;
    return Lease(*this, granted);
}

void ThreadBudget::release(int count)
{
    {
        std::lock_guard lock(m_mutex);
        m_inUse -= count;
    }
    // Every waiter is woken, since the returned threads may be enough for several of them.
    m_freed.notify_all();
}
