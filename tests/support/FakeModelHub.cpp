/*
 * Runs a minimal HTTP/1.1 server on a private QThread. The constructor creates the QTcpServer
 * there and blocks until it listens. Each connection is parsed once its headers are complete, and
 * answer() routes the target either to tree() for listings or to content() for file bytes.
 * Test-facing setters and the request log share m_lock with the serving thread, so changes apply
 * from the next request on. Every reply closes the connection after its body; paced or held bodies
 * are fed by a per-socket timer instead of being written at once.
 */
#include "FakeModelHub.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

FakeModelHub::FakeModelHub()
{
    // The thread's event loop must be running before the blocking invocation below, or that call
    // could never be handled.
    m_thread.start();
    // The server and its sockets live on the hub's own thread.
    auto *context = new QObject;
    m_context = context;
    context->moveToThread(&m_thread);
    // Blocking until the lambda finishes means m_port is set before endpoint() can be called.
    QMetaObject::invokeMethod(
        context,
        [this, context] {
            m_server = new QTcpServer(context);
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                while (QTcpSocket *socket = m_server->nextPendingConnection())
                    serve(socket);
            });
            // Port 0 lets the system choose a free port, which is read back right after listening.
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

FakeModelHub::~FakeModelHub()
{
    // The server and its connections close on their own thread.
    QMetaObject::invokeMethod(
        m_context, [context = m_context] { qDeleteAll(context->children()); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // After wait() the thread has stopped, so the now empty context can be deleted here.
    delete m_context;
}

QString FakeModelHub::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeModelHub::addFile(const QString &repository, const QString &path, QByteArray content, bool large)
{
    QMutexLocker locker(&m_lock);
    // Adding the same path again replaces its content and its large flag.
    m_repositories[repository][path] = {std::move(content), large};
}

void FakeModelHub::failNext(const QString &path, Fault fault, int times)
{
    QMutexLocker locker(&m_lock);
    // Faults queue in order, and each content request for the path consumes one. A count of zero
    // or less schedules nothing.
    for (int i = 0; i < times; ++i)
        m_faults[path].append(fault);
}

void FakeModelHub::setPace(const QString &path, qint64 bytesPerSecond)
{
    QMutexLocker locker(&m_lock);
    m_paces[path] = bytesPerSecond;
}

void FakeModelHub::hold(const QString &path)
{
    QMutexLocker locker(&m_lock);
    m_held.insert(path);
}

void FakeModelHub::release(const QString &path)
{
    QMutexLocker locker(&m_lock);
    m_held.remove(path);
}

bool FakeModelHub::isHeld(const QString &path) const
{
    QMutexLocker locker(&m_lock);
    return m_held.contains(path);
}

void FakeModelHub::setRangesAllowed(bool allowed)
{
    QMutexLocker locker(&m_lock);
    m_rangesAllowed = allowed;
}

void FakeModelHub::setPageSize(int entries)
{
    QMutexLocker locker(&m_lock);
    m_pageSize = entries;
}

QList<FakeModelHub::Request> FakeModelHub::requests() const
{
    QMutexLocker locker(&m_lock);
    return m_requests;
}

void FakeModelHub::clearRequests()
{
    QMutexLocker locker(&m_lock);
    m_requests.clear();
}

int FakeModelHub::downloadRequests(const QString &path) const
{
    QMutexLocker locker(&m_lock);
    int count = 0;
    for (const Request &request : m_requests) {
        // The leading slash keeps "a.bin" from matching ".../ba.bin". The "/api/" test leaves out
        // tree listings.
        if (request.path.endsWith("/" + path) && !request.path.startsWith("/api/"))
            ++count;
    }
    return count;
}

void FakeModelHub::serve(QTcpSocket *socket)
{
    // The buffer persists across readyRead calls, so a request split over several reads is joined
    // before parsing.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Nothing is answered until the blank line that ends the headers. Any request body is
        // ignored.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting on '\n' leaves a '\r' on each line, which trimmed() removes.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QByteArray range;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Header names are compared without case, and a later Range line replaces an earlier
            // one.
            if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
                range = line.mid(colon + 1).trimmed();
        }
        // The second token of the request line is the target: the path plus any query.
        const QString target = QString::fromUtf8(requestLine.value(1));
        {
            QMutexLocker locker(&m_lock);
            m_requests.append({target, range});
        }
        const Reply reply = answer(target, range);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        // Content-Length always announces the full body. A truncated reply therefore ends early,
        // and the client sees a short read.
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n";
        for (const auto &[name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        socket->write(head + "\r\n");
        // Truncation sends the first half, for example 500 of 1000 announced bytes.
        const QByteArray body = reply.truncate ? reply.body.left(reply.body.size() / 2) : reply.body;
        // An unpaced, unheld reply is written whole and the connection closed at once.
        if (reply.pace <= 0 && reply.held.isEmpty()) {
            socket->write(body);
            socket->disconnectFromHost();
            return;
        }
        // A tenth of a second's worth at a time (all of it when unpaced)
        // once not held; the socket's own timer goes with it.
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // For example, a pace of 25000 gives 2500 bytes per 100 ms tick, while a pace of 5 still
        // gives 1 byte. A held but unpaced body goes out in a single tick once released.
        const qsizetype step = reply.pace > 0 ? std::max<qint64>(1, reply.pace / 10) : body.size();
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent, step, body, held = reply.held] {
            // Ticks send nothing while the path is held. isHeld() takes m_lock, so a release()
            // from the test thread takes effect on the next tick.
            if (!held.isEmpty() && isHeld(held))
                return;
            socket->write(body.mid(*sent, step));
            *sent += step;
            // mid() with a step past the end returns only the remainder, so the last chunk may be
            // short.
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(100);
    });
}

FakeModelHub::Reply FakeModelHub::answer(const QString &target, const QByteArray &range)
{
    const QUrl url(target);
    // The path is percent-decoded before matching, so an encoded slash in a file name becomes part
    // of the trailing capture.
    const QString path = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // All three patterns need repository ids of the form "owner/name".
    static const QRegularExpression treePattern(QStringLiteral("^/api/models/([^/]+/[^/]+)/tree/([^/]+)$"));
    static const QRegularExpression resolvePattern(QStringLiteral("^/([^/]+/[^/]+)/resolve/([^/]+)/(.+)$"));
    static const QRegularExpression blobPattern(QStringLiteral("^/cdn/([^/]+/[^/]+)/(.+)$"));
    if (const auto m = treePattern.match(path); m.hasMatch())
        return tree(m.captured(1), m.captured(2), QUrlQuery(url).queryItemValue("cursor").toInt());
    if (const auto m = resolvePattern.match(path); m.hasMatch()) {
        // Only the revision "main" exists.
        if (m.captured(2) != QLatin1String("main"))
            return {404, {}, "Revision not found", false};
        QMutexLocker locker(&m_lock);
        const auto repository = m_repositories.constFind(m.captured(1));
        if (repository != m_repositories.cend()) {
            const auto file = repository->constFind(m.captured(3));
            // A large file answers resolve with a 302 to /cdn, which blobPattern then serves.
            // Small and unknown files fall through to content().
            if (file != repository->cend() && file->large) {
                const QByteArray location = "/cdn/" + m.captured(1).toUtf8() + "/" + m.captured(3).toUtf8();
                return {302, {{"Location", location}}, {}, false};
            }
        }
        // The lock is released before content(), which takes m_lock itself, because a QMutex is
        // not recursive.
        locker.unlock();
        return content(m.captured(1), m.captured(3), range);
    }
    if (const auto m = blobPattern.match(path); m.hasMatch())
        return content(m.captured(1), m.captured(2), range);
    return {404, {}, "Not found", false};
}

FakeModelHub::Reply FakeModelHub::tree(const QString &repository, const QString &revision, int start)
{
    QMutexLocker locker(&m_lock);
    const auto found = m_repositories.constFind(repository);
    if (found == m_repositories.cend() || revision != QLatin1String("main"))
        return {404, {}, R"({"error":"Repository not found"})", false};
    QJsonArray entries;
    // QMap keys come out sorted, so pages follow name order and the cursor is an index into that
    // order.
    const QStringList paths = found->keys();
    // With a page size of 2 and 5 paths, cursor 2 lists paths 2 and 3.
    for (int i = start; i < paths.size() && i < start + m_pageSize; ++i) {
        const File &file = found->value(paths[i]);
        QJsonObject entry{{"type", "file"}, {"path", paths[i]}, {"size", qint64(file.content.size())}};
        // The git object header "blob <size>" and a NUL come before the bytes, so the SHA-1 of the
        // whole is the git blob id.
        const QByteArray blob = "blob " + QByteArray::number(file.content.size()) + '\0' + file.content;
        if (file.large) {
            // For a large file the top-level oid is a SHA-1 of the path, and the content's SHA-256
            // goes under lfs.
            entry["oid"] =
                QString::fromLatin1(QCryptographicHash::hash(paths[i].toUtf8(), QCryptographicHash::Sha1).toHex());
            entry["lfs"] = QJsonObject{
                {"oid",
                 QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex())},
                {"size", qint64(file.content.size())},
                {"pointerSize", 134}};
        } else {
            entry["oid"] = QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex());
        }
        entries.append(entry);
        // Folders appear in the listing too; the client skips them.
        if (paths[i].contains('/') && i == start)
            entries.append(QJsonObject{{"type", "directory"}, {"path", paths[i].section('/', 0, 0)}, {"size", 0}});
    }
    Reply reply{
        200, {{"Content-Type", "application/json"}}, QJsonDocument(entries).toJson(QJsonDocument::Compact), false};
    // A rel="next" link is added only while paths remain past this page. With a page size of 2 and
    // 5 paths, cursor 4 gives 6, which is at least 5, so no link.
    if (start + m_pageSize < paths.size()) {
        const QByteArray next = "/api/models/" + repository.toUtf8()
                                + "/tree/main?recursive=true&cursor=" + QByteArray::number(start + m_pageSize);
        reply.headers.append({"Link", "<" + next + ">; rel=\"next\""});
    }
    return reply;
}

FakeModelHub::Reply FakeModelHub::content(const QString &repository, const QString &path, const QByteArray &range)
{
    QMutexLocker locker(&m_lock);
    const auto found = m_repositories.constFind(repository);
    if (found == m_repositories.cend() || !found->contains(path))
        return {404, {}, "Entry not found", false};
    QByteArray body = found->value(path).content;
    const qint64 size = body.size();
    // operator[] creates an empty list for a path with no faults, which simply means no fault.
    QList<Fault> &faults = m_faults[path];
    const bool faulty = !faults.isEmpty();
    // notFound, whether scheduled or just the default when nothing is queued, only answers 404
    // when a fault was actually taken.
    const Fault fault = faulty ? faults.takeFirst() : Fault::notFound;
    if (faulty && fault == Fault::notFound)
        return {404, {}, "Entry not found", false};

    // The pace defaults to 0 for unpaced paths. The held path is recorded only if it is held when
    // the request arrives; whether it is still held is checked again on each tick.
    Reply reply{200,
                {{"ETag", "\"x\""}},
                {},
                faulty && fault == Fault::truncate,
                m_paces.value(path),
                m_held.contains(path) ? path : QString()};
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-$"));
    const auto match = rangePattern.match(QString::fromLatin1(range));
    // Only "bytes=N-" with N below the size is honoured, as a 206 with the rest of the file. Other
    // forms, or N at or past the size, get a 200 with the whole file. For size 10, "bytes=4-"
    // gives "bytes 4-9/10" and 6 bytes.
    if (m_rangesAllowed && match.hasMatch() && match.captured(1).toLongLong() < size) {
        const qint64 from = match.captured(1).toLongLong();
        reply.status = 206;
        reply.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(size - 1)
                                                   + "/" + QByteArray::number(size)});
        body = body.mid(from);
    }
    // Corruption flips the middle byte of what is sent, so a ranged reply is changed within its
    // own part. Truncation is applied later, in serve().
    if (faulty && fault == Fault::corrupt && !body.isEmpty())
        body[body.size() / 2] = char(body[body.size() / 2] ^ 0x5a);
    reply.body = std::move(body);
    return reply;
}
