#include "Platform/EngineThreads.h"

#include <QFile>
#include <QSet>
#include <QThread>

#include <sched.h>

#include <algorithm>

EngineThreads::EngineThreads(int total) : m_total(std::max(1, total)) {}

EngineThreads &EngineThreads::shared()
{
    // PONDERLY_ENGINE_THREADS sets a smaller pool, e.g. for test processes
    // that run side by side.
    static EngineThreads pool([] {
        const int limit = qEnvironmentVariableIntValue("PONDERLY_ENGINE_THREADS");
        return limit > 0 ? std::min(limit, physicalCores()) : physicalCores();
    }());
    return pool;
}

int EngineThreads::physicalCores()
{
    // Hyper-threads share a core's arithmetic units: count cores, not CPUs.
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    QSet<QByteArray> cores;
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        QByteArray package;
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (key == "physical id")
                package = value;
            else if (key == "core id")
                cores.insert(package + "/" + value);
        }
    }
    int available = QThread::idealThreadCount();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        available = CPU_COUNT(&set);
    const int physical = cores.isEmpty() ? available : int(cores.size());
    return std::max(1, std::min(physical, available));
}

int EngineThreads::fairShare() const
{
    return std::max(1, m_total / std::max(1, m_holders));
}

EngineThreads::Lease EngineThreads::acquire(int wanted)
{
    QMutexLocker locker(&m_lock);
    // A waiting newcomer counts already, so the others shrink to make room.
    ++m_holders;
    while (m_used >= m_total)
        m_freed.wait(&m_lock);
    const int threads = std::max(1, std::min({std::max(1, wanted), fairShare(), m_total - m_used}));
    m_used += threads;
    return Lease(this, threads);
}

int EngineThreads::inUse() const
{
    QMutexLocker locker(&m_lock);
    return m_used;
}

void EngineThreads::release(int threads)
{
    QMutexLocker locker(&m_lock);
    m_used -= threads;
    --m_holders;
    m_freed.wakeAll();
}

EngineThreads::Lease::Lease(Lease &&other) noexcept : m_owner(other.m_owner), m_threads(other.m_threads)
{
    other.m_owner = nullptr;
}

EngineThreads::Lease::~Lease()
{
    if (m_owner)
        m_owner->release(m_threads);
}

int EngineThreads::Lease::threads()
{
    if (!m_owner)
        return m_threads;
    QMutexLocker locker(&m_owner->m_lock);
    const int share = m_owner->fairShare();
    if (m_threads > share) {
        m_owner->m_used -= m_threads - share;
        m_threads = share;
        m_owner->m_freed.wakeAll();
    } else if (m_threads < share) {
        const int more = std::min(share - m_threads, m_owner->m_total - m_owner->m_used);
        m_threads += more;
        m_owner->m_used += more;
    }
    return m_threads;
}
