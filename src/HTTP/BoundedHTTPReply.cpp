/*
 * Implements a QNetworkReply that speaks HTTP/1.1 over a socket of its own, so the body held in
 * memory stays within the read buffer limit. The constructor builds the request head and queues
 * start(); start() connects, sendRequest() writes the head, and pull() drives the rest: readHead()
 * peeks and parses heads, skipping interim answers, takeHead() picks the framing, and readBody()
 * reads only while held bytes are under m_bufferLimit. readData() hands out held bytes and queues
 * another pull. Every ending goes through succeed() or fail(), which detach and abort the socket
 * before finished.
 */
#include "HTTP/BoundedHTTPReply.h"

#include "HTTP/HTTPResponseHead.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

bool isHTTPS(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Nothing that could end a header line, or the head, early.
bool isSendable(QByteArrayView text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

QNetworkAccessManager::Operation operationOf(const QByteArray &verb)
{
    // Only GET and DELETE map to named operations; every other verb is a custom one.
    if (verb == "GET")
        return QNetworkAccessManager::GetOperation;
    if (verb == "DELETE")
        return QNetworkAccessManager::DeleteOperation;
    return QNetworkAccessManager::CustomOperation;
}

bool isRedirect(int status)
{
    // For these statuses a Location field only sets the redirection target attribute; this reply
    // makes no second request.
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// The error QNetworkAccessManager gives a reply with this HTTP status.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // Statuses of 500 and up give an unknown server error, all others an unknown content
        // error.
        return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// Every Content-Length line, each perhaps a list, must name the same
// length (RFC 9112 §6.3); none when they do not, or one is no length.
std::optional<qint64> declaredLength(const QByteArrayList &values)
{
    std::optional<qint64> length;
    for (const QByteArray &value : values) {
        for (const QByteArray &item : value.split(',')) {
            // Each comma-separated item is checked on its own: lines "10" and "10, 10" give 10,
            // while "10, 12" or "1e3" give none.
            const QByteArray digits = item.trimmed();
            // 18 digits always fit a qint64.
            if (digits.isEmpty() || digits.size() > 18)
                return std::nullopt;
            qint64 number = 0;
            for (const char c : digits) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                number = number * 10 + (c - '0');
            }
            if (length && *length != number)
                return std::nullopt;
            length = number;
        }
    }
    return length;
}

} // namespace

// The whole request head is built here; a head that cannot be sent whole leaves m_requestHead
// empty, which start() reports as an error instead of connecting.
BoundedHTTPReply::BoundedHTTPReply(const QNetworkRequest &request, const QByteArray &verb, QNetworkCookieJar *cookies,
                                   QObject *parent)
    : QNetworkReply(parent)
    , m_cookies(cookies)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operationOf(verb));
    // Opened unbuffered, so reads go straight to readData() and m_held is the one store of body
    // bytes.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    const QUrl address = request.url();
    QByteArray target = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray head = verb + ' ' + target + " HTTP/1.1\r\nHost: "
                      + address.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    // The verb may not be empty or hold a space or a line-ending byte, since it begins the request
    // line.
    bool sendable = !verb.isEmpty() && isSendable(verb) && !verb.contains(' ');
    bool authorized = false;
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        // A header name may not hold a colon, which would split the field elsewhere; values need
        // only be line-safe.
        sendable = sendable && !name.isEmpty() && isSendable(name) && !name.contains(':') && isSendable(value);
        authorized = authorized || name.compare("Authorization", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    // Credentials in the URL become Basic authorization only when the caller set no Authorization
    // header.
    if (!authorized && !address.userName().isEmpty()) {
        const QString credentials =
            address.userName(QUrl::FullyDecoded) + QLatin1Char(':') + address.password(QUrl::FullyDecoded);
        head += "Authorization: Basic " + credentials.toUtf8().toBase64() + "\r\n";
    }
    if (m_cookies) {
        QByteArrayList pairs;
        for (const QNetworkCookie &cookie : m_cookies->cookiesForUrl(address))
            pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        const QByteArray cookieLine = pairs.join("; ");
        sendable = sendable && isSendable(cookieLine);
        if (!cookieLine.isEmpty())
            head += "Cookie: " + cookieLine + "\r\n";
    }
    // Connection: close lets the server end an unframed body by closing, and keeps the connection
    // to this one request.
    head += "Connection: close\r\n\r\n";
    if (sendable)
        m_requestHead = std::move(head);
    // As a reply of QNetworkAccessManager, nothing is signalled before the
    // caller has connected to it.
    QMetaObject::invokeMethod(this, &BoundedHTTPReply::start, Qt::QueuedConnection);
}

BoundedHTTPReply::~BoundedHTTPReply()
{
    // Detached first, so aborting signals nothing into a reply being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void BoundedHTTPReply::start()
{
    if (isFinished())
        return; // aborted before it began
    if (m_requestHead.isEmpty()) {
        fail(ProtocolInvalidOperationError, QStringLiteral("A header of the request holds a line break or NUL"));
        return;
    }
    const QUrl address = url();
    const bool secure = isHTTPS(address);
    QSslSocket *tls = secure ? new QSslSocket(this) : nullptr;
    m_socket = tls ? tls : new QTcpSocket(this);
    // No proxy: the socket connects straight to the URL's host.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // Bounds the socket's own buffer, so body bytes left unread there stay limited too.
    m_socket->setReadBufferSize(socketBufferBytes);
    connect(m_socket, &QAbstractSocket::readyRead, this, &BoundedHTTPReply::pull);
    // A disconnect also pulls, so a body framed by the close is completed, or a cut answer failed.
    connect(m_socket, &QAbstractSocket::disconnected, this, &BoundedHTTPReply::pull);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &BoundedHTTPReply::onSocketError);
    const auto port = quint16(address.port(secure ? 443 : 80));
    if (tls) {
        // Over TLS the head is sent only after the handshake, not on the TCP connect.
        connect(tls, &QSslSocket::encrypted, this, &BoundedHTTPReply::sendRequest);
        tls->connectToHostEncrypted(address.host(), port);
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, &BoundedHTTPReply::sendRequest);
        m_socket->connectToHost(address.host(), port);
    }
}

void BoundedHTTPReply::sendRequest()
{
    m_socket->write(m_requestHead);
    m_stage = Stage::head;
    // Whatever came before the request was sent is read as its answer.
    schedulePull();
}

void BoundedHTTPReply::schedulePull()
{
    // At most one pull is queued; further requests merge into it.
    if (m_pullQueued)
        return;
    m_pullQueued = true;
    QMetaObject::invokeMethod(this, &BoundedHTTPReply::pull, Qt::QueuedConnection);
}

bool BoundedHTTPReply::inputEnded() const
{
    // Input has ended only when the socket is closed and nothing is left to read.
    return m_socket->state() == QAbstractSocket::UnconnectedState && m_socket->bytesAvailable() <= 0;
}

void BoundedHTTPReply::pull()
{
    // Cleared first, so a pull requested while this one runs is queued again.
    m_pullQueued = false;
    if (isFinished() || !m_socket)
        return;
    // Before the head is sent, only a closed connection matters, and it ends the reply.
    if (m_stage == Stage::connecting) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            fail(RemoteHostClosedError, QStringLiteral("The server closed the connection before the request was sent"));
        return;
    }
    const qint64 heldBefore = qint64(m_held.size());
    if (m_stage == Stage::head && !readHead())
        return;
    if (m_stage == Stage::body)
        readBody();
    if (isFinished())
        return;
    // readyRead is emitted only when bytes were added; a slot may abort the reply, so finished is
    // checked again.
    if (qint64(m_held.size()) > heldBefore) {
        emit readyRead();
        if (isFinished())
            return;
    }
    // Succeeding after the readyRead above announces the last body bytes before finished.
    if (m_stage == Stage::done)
        succeed();
}

// True once the final head is read; false while it has not all come, or
// when the reply failed.
bool BoundedHTTPReply::readHead()
{
    // Loops because a final head may follow an interim one in the same bytes.
    while (m_stage == Stage::head) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0) {
            if (inputEnded())
                fail(RemoteHostClosedError, QStringLiteral("The server closed the connection before it answered"));
            return false;
        }
        // Peeked, and only the head taken: the body's first bytes wait
        // in the socket, within its bound, until there is room for them.
        const qsizetype before = m_head.size();
        // At most maximumBytes + 1 bytes are ever gathered, one past the limit, enough to tell
        // that a head is too big.
        m_head += m_socket->peek(std::min<qint64>(available, HTTPResponseHead::maximumBytes + 1 - before));
        const qsizetype end = HTTPResponseHead::endOf(m_head, before);
        if (end < 0) {
            // No end yet: the peeked bytes now live in m_head, so they are skipped in the socket.
            m_socket->skip(m_head.size() - before);
            if (m_head.size() > HTTPResponseHead::maximumBytes) {
                fail(ProtocolFailure, QStringLiteral("The response header is larger than 64 kB"));
                return false;
            }
            continue;
        }
        // end counts from the start of m_head, so end - before bytes of the latest peek belong to
        // the head.
        m_socket->skip(end - before);
        m_head.truncate(end);
        if (!takeHead(std::exchange(m_head, {})))
            return false;
    }
    return true;
}

// False when the reply failed.
bool BoundedHTTPReply::takeHead(const QByteArray &bytes)
{
    const std::optional<HTTPResponseHead> head = HTTPResponseHead::parse(bytes);
    if (!head) {
        fail(ProtocolFailure, QStringLiteral("The response header is malformed"));
        return false;
    }
    const int status = head->status();
    if (status < 200) {
        // An interim answer comes before the final one; 101 would hand the
        // connection to a protocol no one asked for.
        if (status == 101 || ++m_interimResponses > maximumInterimResponses) {
            fail(ProtocolFailure, QStringLiteral("The server sent no final answer"));
            return false;
        }
        return true;
    }
    // Only a final head sets the status, reason, fields, cookies and framing.
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(head->reason()));
    // Repeated fields are joined as QNetworkAccessManager joins them.
    for (const auto &[name, value] : head->fields()) {
        QByteArray joined = rawHeader(name);
        if (!joined.isEmpty())
            joined += name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
        setRawHeader(name, joined + value);
    }
    if (const QByteArrayList locations = head->values("location"); isRedirect(status) && !locations.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(locations.last()));
    storeCookies(head->values("set-cookie"));

    // RFC 9112 §6.3: the transfer coding, then the length, else the close.
    const QByteArrayList codings = head->values("transfer-encoding");
    const QByteArrayList lengths = head->values("content-length");
    // 204 and 304 carry no body whatever their fields say, so the reply is done after the head.
    if (status == 204 || status == 304) {
        m_framing = Framing::none;
    } else if (!codings.isEmpty()) {
        // No other coding was asked for.
        if (codings.join(',').trimmed().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(ProtocolFailure, QStringLiteral("The response uses a transfer coding other than chunked"));
            return false;
        }
        m_framing = Framing::chunked;
        m_chunked.emplace(std::numeric_limits<qint64>::max());
    } else if (!lengths.isEmpty()) {
        const std::optional<qint64> length = declaredLength(lengths);
        if (!length) {
            fail(ProtocolFailure, QStringLiteral("The response's Content-Length is not one length"));
            return false;
        }
        // A length of zero means no body: the reply ends right after the head.
        m_framing = *length > 0 ? Framing::length : Framing::none;
        m_lengthLeft = *length;
    } else {
        m_framing = Framing::untilClose;
    }
    m_stage = m_framing == Framing::none ? Stage::done : Stage::body;
    emit metaDataChanged();
    // A slot on metaDataChanged may abort the reply; the caller then stops.
    return !isFinished();
}

void BoundedHTTPReply::storeCookies(const QByteArrayList &setCookies)
{
    if (!m_cookies)
        return;
    for (const QByteArray &line : setCookies)
        m_cookies->setCookiesFromUrl(QNetworkCookie::parseCookies(line), url());
}

void BoundedHTTPReply::readBody()
{
    // Reads only while held bytes are under m_bufferLimit; the rest waits in the socket until
    // readData() makes room.
    while (m_stage == Stage::body && qint64(m_held.size()) < m_bufferLimit) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0) {
            // Nothing to read on an open socket: wait for the next readyRead.
            if (!inputEnded())
                return;
            // A close completes only a body framed by the close; any other framing was cut short.
            if (m_framing == Framing::untilClose)
                m_stage = Stage::done;
            else
                fail(RemoteHostClosedError, QStringLiteral("The server closed the connection before its answer ended"));
            return;
        }
        // A chunk's data is never more than the bytes it came in, so the
        // room left bounds what is held after the read.
        qint64 wanted = std::min(available, m_bufferLimit - qint64(m_held.size()));
        if (m_framing == Framing::length)
            wanted = std::min(wanted, m_lengthLeft);
        QByteArray bytes = m_socket->read(wanted);
        switch (m_framing) {
        case Framing::length:
            m_lengthLeft -= bytes.size();
            hold(std::move(bytes));
            if (m_lengthLeft == 0)
                m_stage = Stage::done;
            break;
        case Framing::chunked: {
            // Only what the decoder yields as body is held.
            const ChunkedBodyDecoder::State state = m_chunked->feed(bytes.constData(), bytes.size());
            hold(m_chunked->takeBody());
            if (state == ChunkedBodyDecoder::State::complete)
                m_stage = Stage::done;
            else if (state != ChunkedBodyDecoder::State::needsMore)
                fail(ProtocolFailure, QStringLiteral("The response's chunked framing is malformed"));
            break;
        }
        case Framing::untilClose:
            hold(std::move(bytes));
            break;
        // Never reached: a none framing sets the done stage in takeHead(), so this loop does not
        // run.
        case Framing::none:
            break;
        }
    }
}

void BoundedHTTPReply::hold(QByteArray bytes)
{
    m_held.append(bytes);
}

qint64 BoundedHTTPReply::bytesAvailable() const
{
    // Bytes still in m_held are added, so readers see data not yet copied out.
    return QNetworkReply::bytesAvailable() + qint64(m_held.size());
}

qint64 BoundedHTTPReply::readData(char *data, qint64 maxSize)
{
    const qint64 copied = m_held.read(data, qsizetype(std::min<qint64>(maxSize, m_held.size())));
    // Room was made: the socket is read again in the next turn.
    if (copied > 0 && m_stage == Stage::body)
        schedulePull();
    // -1 marks the end only once the reply is finished and every held byte was read.
    if (copied == 0 && isFinished())
        return -1;
    return copied;
}

void BoundedHTTPReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    // Zero or less keeps the previous body limit here, though the base class is told the value.
    if (size <= 0)
        return;
    m_bufferLimit = size;
    // A larger limit may let more bytes in, so a pull is queued.
    if (m_stage == Stage::body)
        schedulePull();
}

void BoundedHTTPReply::onSocketError()
{
    // The framing says whether the answer was whole when the server closed.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        pull();
        return;
    }
    fail(errorOfSocket(m_socket->error()), m_socket->errorString());
}

void BoundedHTTPReply::succeed()
{
    m_stage = Stage::done;
    // The socket is detached and aborted before finished, so no later socket signal reaches the
    // reply.
    m_socket->disconnect(this);
    m_socket->abort();
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    setFinished(true);
    // A status of 400 or more ends with its body read, but is reported as an error before
    // finished.
    if (status >= 400) {
        const NetworkError code = errorOfStatus(status);
        setError(code, QStringLiteral("The server replied: ")
                           + attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        emit errorOccurred(code);
    }
    emit finished();
}

void BoundedHTTPReply::fail(NetworkError code, const QString &text)
{
    // Only the first ending counts; later failures and aborts change nothing.
    if (isFinished())
        return;
    m_stage = Stage::done;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Body bytes not yet read are dropped with the failure.
    m_held.clear();
    setError(code, text);
    setFinished(true);
    emit errorOccurred(code);
    emit finished();
}

void BoundedHTTPReply::abort()
{
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    // Closing after the failure leaves the device no longer open for reading.
    close();
}
