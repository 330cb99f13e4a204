#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <memory>

class QTcpServer;
class QTcpSocket;

// A model hub on 127.0.0.1 (port 0) that speaks the parts of the hub's HTTP
// interface the client uses: the recursive file tree of a revision (paged
// with Link headers), and file downloads through "resolve", which redirect
// large files elsewhere as the real hub does, with byte ranges. It serves
// on a thread of its own, so a client may block on any thread; every member
// is thread-safe. Faults can be scheduled per file.
class FakeModelHub {
public:
    enum class Fault {
        truncate, // the full length announced, half of it sent, then the connection closed
        corrupt, // one byte changed
        notFound, // 404
    };
    struct Request {
        QString path; // with the query
        QByteArray range; // the Range header, empty when none
    };

    FakeModelHub();
    ~FakeModelHub();

    // "http://127.0.0.1:<port>"
    QString endpoint() const;

    // Serves `content` as `path` of `repository` at revision "main"; a large
    // file is listed with its SHA-256 (as the hub lists LFS files), a small
    // one with its git blob id.
    void addFile(const QString &repository, const QString &path, QByteArray content, bool large = true);
    void failNext(const QString &path, Fault fault, int times = 1);
    // Sends the content of `path` at about `bytesPerSecond` (a slow network),
    // in tenths of a second; 0 sends it at once.
    void setPace(const QString &path, qint64 bytesPerSecond);
    // Sends nothing of the content of `path` (past the reply's head) until
    // release(), so the test says when its download ends.
    void hold(const QString &path);
    void release(const QString &path);
    void setRangesAllowed(bool allowed);
    void setPageSize(int entries);

    QList<Request> requests() const;
    void clearRequests();
    // How many requests asked for a file (resolve or its redirect target).
    int downloadRequests(const QString &path) const;

private:
    struct File {
        QByteArray content;
        bool large = true;
    };
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool truncate = false;
        qint64 pace = 0; // bytes per second; 0: at once
        QString held = {}; // the path whose content waits for release(); empty when none
    };
    bool isHeld(const QString &path) const;
    void serve(QTcpSocket *socket);
    Reply answer(const QString &target, const QByteArray &range);
    Reply tree(const QString &repository, const QString &revision, int start);
    Reply content(const QString &repository, const QString &path, const QByteArray &range);

    mutable QMutex m_lock;
    QMap<QString, QMap<QString, File>> m_repositories;
    QMap<QString, QList<Fault>> m_faults;
    QMap<QString, qint64> m_paces;
    QSet<QString> m_held;
    QList<Request> m_requests;
    bool m_rangesAllowed = true;
    int m_pageSize = 1000;

    QThread m_thread;
    QObject *m_context = nullptr;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
};
