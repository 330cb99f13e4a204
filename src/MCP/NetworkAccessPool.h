#pragma once

#include <QList>
#include <QPointer>

class QNetworkAccessManager;

// The network managers of the main thread's clients. Deleting a manager
// joins its HTTP thread, which may still be reading what a flooding server
// sent before the abort reached it (tens of milliseconds of the main
// thread); so a client that goes gives its manager back, and the next
// client is lent it again, with a cookie jar of its own. The pool holds no
// more managers than were ever in use at once; they go with the
// application. Main thread only.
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
    QList<QPointer<QNetworkAccessManager>> m_idle;
};
