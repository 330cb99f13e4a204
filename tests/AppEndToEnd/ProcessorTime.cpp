/*
 * Reads a Linux process's processor time from /proc and waits on a condition while that time keeps
 * growing. stat parses one /proc/<pid>/stat line into the parent id and the seconds of user,
 * system and waited-for children's time. of adds, recursively, every live process whose parent is
 * the pid. waitWhileWorking samples of every 200 ms and stops when the budget is spent, the
 * process has gone, or a stall window passes in which it had under idleShare of one processor.
 */
#include "ProcessorTime.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

struct Stat {
    qint64 parent = 0;
    double seconds = 0; // its own and its waited-for children's
};

// "pid (comm) state ppid … utime stime cutime cstime …"
std::optional<Stat> stat(const QString &pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // The command name may itself hold spaces or parentheses, so the last ')' is taken; skipping
    // ") " leaves state at index 0, ppid at 1, and utime, stime, cutime, cstime at 11 to 14.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 15)
        return std::nullopt;
    // Clock ticks per second: for example, 250 ticks at 100 per second is 2.5 seconds.
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    double spent = 0;
    for (int field = 11; field <= 14; ++field)
        spent += fields[field].toDouble();
    return Stat{fields[1].toLongLong(), spent / ticks};
}

} // namespace

std::optional<double> ProcessorTime::of(qint64 pid)
{
    const std::optional<Stat> own = stat(QString::number(pid));
    if (!own)
        return std::nullopt;
    double seconds = own->seconds;
    // Children still running count what they had so far, and theirs.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number || child == pid)
            continue;
        // A child that exits between the listing and this read gives nullopt and is skipped;
        // finished children already count through cutime and cstime.
        if (const std::optional<Stat> other = stat(entry); other && other->parent == pid)
            seconds += of(child).value_or(0);
    }
    return seconds;
}

bool ProcessorTime::waitWhileWorking(qint64 pid, const std::function<bool()> &condition, double budget, int stalledMs)
{
    const std::optional<double> start = of(pid);
    if (!start)
        return condition();
    double windowStart = *start;
    QDeadlineTimer window(stalledMs);
    while (!condition()) {
        const std::optional<double> now = of(pid);
        // The budget is measured from the first sample, not from zero.
        if (!now || *now - *start > budget)
            return condition();
        if (window.hasExpired()) {
            // With stalledMs 1000 and idleShare 0.05, the process must gain 0.05 s in the window
            // or the wait ends.
            if (*now - windowStart < idleShare * stalledMs / 1000.0)
                return condition();
            windowStart = *now;
            window.setRemainingTime(stalledMs);
        }
        // Spins the event loop, so a condition fed by signals can change between polls.
        QTest::qWait(200);
    }
    return true;
}
