/*
 * Follows download progress. Each new retry wait restarts an elapsed clock and a one-second timer
 * whose ticks let a view redraw the remaining time.
 */
#include "UI/RetryCountdown.h"

RetryCountdown::RetryCountdown(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Stops once no line is due or the wait has run out, yet still sends one last tick.
        if (!line() || m_since.elapsed() / 1000.0 > m_progress.retryWait)
            m_timer.stop();
        emit tick();
    });
}

void RetryCountdown::follow(const ModelDownloadProgress &progress)
{
    // Repeats of the same wait keep counting.
    const bool newWait = progress.isWaitingToRetry()
                         && (!m_progress.isWaitingToRetry() || progress.attempt != m_progress.attempt);
    m_progress = progress;
    if (newWait) {
        m_since.start();
        m_timer.start();
    } else if (!progress.isWaitingToRetry()) {
        m_timer.stop();
    }
}

std::optional<QString> RetryCountdown::line() const
{
    if (!m_progress.isWaitingToRetry() || !m_since.isValid())
        return std::nullopt;
    return m_progress.retryLine(m_progress.retryWait - m_since.elapsed() / 1000.0);
}
