#include "ModelPreparation/ProgressQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

ProgressQueue::ProgressQueue(Publish publish)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->publish = std::move(publish);
}

void ProgressQueue::post(const ModelDownloadProgress &progress) const
{
    if (!m_shared->publish)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared = m_shared, progress] {
            if (!shared->closed)
                shared->publish(progress);
        },
        Qt::QueuedConnection);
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
