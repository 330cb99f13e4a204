#include "MCP/NetworkAccessPool.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

#include <utility>

NetworkAccessPool &NetworkAccessPool::mainThread()
{
    static NetworkAccessPool pool;
    return pool;
}

QNetworkAccessManager *NetworkAccessPool::take()
{
    while (!m_idle.isEmpty()) {
        QNetworkAccessManager *manager = m_idle.takeLast();
        if (!manager)
            continue; // went with an application before this one
        manager->setParent(nullptr);
        // The old jar is the manager's child and goes with this call.
        manager->setCookieJar(new QNetworkCookieJar);
        return manager;
    }
    return new QNetworkAccessManager;
}

void NetworkAccessPool::giveBack(QNetworkAccessManager *manager)
{
    // Parented to the application, so they are gone before it is. It
    // deletes its children only after it has marked itself gone, and an HTTP
    // thread still handling an event then may find it half there; the
    // routines it runs first come while it is whole.
    manager->setParent(QCoreApplication::instance());
    m_idle.append(manager);
    if (!std::exchange(m_deletionRegistered, true))
        qAddPostRoutine([] { mainThread().deleteIdle(); });
}

void NetworkAccessPool::deleteIdle()
{
    m_deletionRegistered = false;
    // Each joins its HTTP thread.
    for (const QPointer<QNetworkAccessManager> &manager : std::exchange(m_idle, {}))
        delete manager.data();
}

qsizetype NetworkAccessPool::idleCount() const
{
    qsizetype count = 0;
    for (const QPointer<QNetworkAccessManager> &manager : m_idle)
        count += manager ? 1 : 0;
    return count;
}
