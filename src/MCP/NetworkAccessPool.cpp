#include "MCP/NetworkAccessPool.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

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
    // Parented to the application, so they are gone before it is.
    manager->setParent(QCoreApplication::instance());
    m_idle.append(manager);
}

qsizetype NetworkAccessPool::idleCount() const
{
    qsizetype count = 0;
    for (const QPointer<QNetworkAccessManager> &manager : m_idle)
        count += manager ? 1 : 0;
    return count;
}
