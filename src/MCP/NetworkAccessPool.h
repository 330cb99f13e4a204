#pragma once

#include <QList>
#include <QPointer>

class QNetworkAccessManager;

// The network managers of the main thread's clients. Deleting a manager
// joins its HTTP thread, which may still be reading what a flooding server
// sent before the abort reached it (tens of milliseconds of the main
// thread); so a client that goes gives its manager back, and the next
// client is lent it again, with a cookie jar of its own. The pool holds no
// more managers than were ever in use at once; they go as the application
// begins to go, while it is whole: a manager's HTTP thread that handles an
// event while the application is torn down may find it half gone. Main
// thread only.
class NetworkAccessPool {
public:
    static NetworkAccessPool &mainThread();

    // A manager that no one else uses, without the cookies of whoever had
    // it before; the caller gives it back, it does not delete it.
    QNetworkAccessManager *take();
    // `manager`'s replies are all aborted or done.
    void giveBack(QNetworkAccessManager *manager);

    qsizetype idleCount() const;

private:
    void deleteIdle();

    QList<QPointer<QNetworkAccessManager>> m_idle;
    bool m_deletionRegistered = false; // among the routines the application runs as it goes
};
