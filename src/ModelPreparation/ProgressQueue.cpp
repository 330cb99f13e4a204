/*
 * Carries progress from any thread to the main thread as queued calls on the application object.
 * Each call checks the shared closed flag and attempt number when it runs, not when it was posted.
 */
#include "ModelPreparation/ProgressQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

ProgressQueue::ProgressQueue(Publish publish)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->publish = std::move(publish);
}

int ProgressQueue::attempt() const
{
    return m_shared->attempt;
}

void ProgressQueue::post(int attempt, const ModelDownloadProgress &progress) const
{
    if (!m_shared->publish)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared = m_shared, attempt, progress] {
            if (!shared->closed && shared->attempt == attempt)
                shared->publish(progress);
        },
        Qt::QueuedConnection);
}

void ProgressQueue::retry(const ModelDownloadProgress &waiting)
{
    ++m_shared->attempt;
    if (!m_shared->closed && m_shared->publish)
        m_shared->publish(waiting);
}

void ProgressQueue::close(const ModelDownloadProgress &final)
{
    close();
    if (m_shared->publish)
        m_shared->publish(final);
}

void ProgressQueue::close()
{
    m_shared->closed = true;
}
