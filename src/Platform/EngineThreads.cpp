#include "Platform/EngineThreads.h"

#include <QFile>
#include <QSet>
#include <QThread>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>

EngineThreads::EngineThreads(int total, LoadReading load)
    : m_total(std::max(1, total))
    , m_load(std::move(load))
{
}

EngineThreads &EngineThreads::shared()
{
    // PONDERLY_ENGINE_THREADS sets a smaller pool, e.g. for test processes
    // that run side by side.
    static EngineThreads pool(
        [] {
            const int limit = qEnvironmentVariableIntValue("PONDERLY_ENGINE_THREADS");
            return limit > 0 ? std::min(limit, physicalCores()) : physicalCores();
        }(),
        &EngineThreads::busyElsewhere);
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

namespace {

struct CpuTimes {
    qint64 busy = 0; // all CPUs, in clock ticks
    qint64 total = 0;
    qint64 own = 0; // this process's user and system time
    qint64 at = 0; // monotonic milliseconds
};

CpuTimes readCpuTimes()
{
    CpuTimes times;
    times.at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    QFile stat(QStringLiteral("/proc/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        // cpu user nice system idle iowait irq softirq steal ...
        const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
        for (qsizetype i = 1; i < std::min<qsizetype>(fields.size(), 9); ++i) {
            const qint64 value = fields[i].toLongLong();
            times.total += value;
            if (i != 4 && i != 5)
                times.busy += value;
        }
    }
    QFile self(QStringLiteral("/proc/self/stat"));
    if (self.open(QIODevice::ReadOnly)) {
        // The command name may hold spaces: fields count from its ')'.
        const QByteArray line = self.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            times.own = fields[11].toLongLong() + fields[12].toLongLong();
    }
    return times;
}

} // namespace

double EngineThreads::busyElsewhere()
{
    // A reading older than this says little about now; a younger one than
    // the window too little at the kernel's tick resolution.
    constexpr qint64 stale = 2000;
    constexpr qint64 window = 40;
    static QMutex lock;
    static CpuTimes previous;
    QMutexLocker locker(&lock);
    CpuTimes now = readCpuTimes();
    if (now.at - previous.at > stale || now.at - previous.at < window) {
        previous = now;
        QThread::msleep(window);
        now = readCpuTimes();
    }
    const qint64 total = now.total - previous.total;
    const qint64 elsewhere = (now.busy - previous.busy) - (now.own - previous.own);
    previous = now;
    if (total <= 0)
        return 0;
    // Ticks are summed over logical CPUs; in cores, as the threads count.
    const double cpus = double(std::max(1, QThread::idealThreadCount()));
    return std::max(0.0, double(elsewhere) / double(total) * cpus) * physicalCores() / cpus;
}

int EngineThreads::threadsFor(int cores, double busyElsewhere, int othersHere)
{
    cores = std::max(1, cores);
    const int evenShare = std::max(1, cores / (std::max(0, othersHere) + 1));
    // A core counts as taken once other programs use most of it.
    const int freeCores = cores - int(std::lround(std::max(0.0, busyElsewhere)));
    // On a busy machine two threads still get their time slices; more would
    // wait at every barrier for threads the scheduler has set aside.
    return std::min(evenShare, std::max(freeCores, std::min(2, cores)));
}

int EngineThreads::fairShare(int freeCores) const
{
    return std::min(threadsFor(m_total, 0, m_holders - 1), freeCores);
}

EngineThreads::Lease EngineThreads::acquire(int wanted)
{
    return *take(wanted, nullptr);
}

std::optional<EngineThreads::Lease> EngineThreads::acquire(int wanted, const std::function<bool()> &giveUp)
{
    return take(wanted, &giveUp);
}

std::optional<EngineThreads::Lease> EngineThreads::take(int wanted, const std::function<bool()> *giveUp)
{
    // Read before locking: a fresh reading takes a moment.
    const int freeCores = threadsFor(m_total, m_load ? m_load() : 0.0, 0);
    QMutexLocker locker(&m_lock);
    // A waiting newcomer counts already, so the others shrink to make room.
    ++m_holders;
    while (m_used >= m_total) {
        if (!giveUp) {
            m_freed.wait(&m_lock);
        } else if ((*giveUp)()) {
            --m_holders;
            return std::nullopt;
        } else {
            m_freed.wait(&m_lock, 5);
        }
    }
    const int threads = std::max(1, std::min({std::max(1, wanted), fairShare(freeCores), m_total - m_used}));
    m_used += threads;
    return Lease(this, threads, freeCores);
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

EngineThreads::Lease::Lease(Lease &&other) noexcept
    : m_owner(other.m_owner)
    , m_threads(other.m_threads)
    , m_freeCores(other.m_freeCores)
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
    const int share = m_owner->fairShare(m_freeCores);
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
