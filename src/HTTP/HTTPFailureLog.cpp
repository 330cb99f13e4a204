/*
 * Logs each failure's reason, but only up to linesPerReasonAndWindow times per reason in each
 * window. The first failure after a quiet spell arms one Scheduler timer. Later failures are
 * counted per reason in m_seen. When the timer fires, endWindow logs one line summing the excess
 * per reason, then clears the counts so the next failure opens a new window.
 */
#include "HTTP/HTTPFailureLog.h"

#include <QStringList>

namespace {

// Distinct reasons kept apart in one window; write errors bring Qt's own
// texts, so the rest share one count.
constexpr qsizetype distinctReasons = 16;

} // namespace

HTTPFailureLog::HTTPFailureLog(HTTPServiceLog log, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_scheduler(scheduler)
{
}

HTTPFailureLog::~HTTPFailureLog()
{
    // The pending timer's callback captures this, so it must not fire after destruction.
    if (m_window)
        m_scheduler.cancel(m_window);
}

void HTTPFailureLog::failed(const QString &reason)
{
    if (!m_window)
        m_window = m_scheduler.callAfter(windowSeconds, this, [this] { endWindow(); });
    // Once 16 distinct reasons are held, every new one is counted under the empty key, shown as
    // "other failures". This bounds the map to 17 entries.
    const QString key = m_seen.contains(reason) || m_seen.size() < distinctReasons ? reason : QString();
    // For example, with 3 lines per reason, the fourth identical failure in a window is only
    // counted.
    if (++m_seen[key] <= linesPerReasonAndWindow) {
        qCCritical(m_log.category, "%s request failed: %s", qUtf8Printable(m_log.service), qUtf8Printable(reason));
        return;
    }
    ++m_notLogged;
}

void HTTPFailureLog::endWindow()
{
    // Cleared first so the next failure arms a fresh window rather than joining this one.
    m_window = 0;
    if (m_notLogged > 0) {
        QStringList counts;
        for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it) {
            if (it.value() > linesPerReasonAndWindow)
                counts.append(QStringLiteral("%1 × %2")
                                  .arg(it.value() - linesPerReasonAndWindow)
                                  .arg(it.key().isEmpty() ? QStringLiteral("other failures") : it.key()));
        }
        qCCritical(m_log.category, "%s requests failed: %d more in the last %g s, not logged one by one: %s",
                   qUtf8Printable(m_log.service), m_notLogged, windowSeconds,
                   qUtf8Printable(counts.join(QStringLiteral("; "))));
    }
    m_seen.clear();
    m_notLogged = 0;
}
