// A reply read on its own connection: what a server sends is framed as
// HTTP/1.1 says, what it holds unread stays within its bound however fast
// the server writes, and the request carries what Qt's own would.

#include "HTTP/BoundedHTTPReply.h"

#include "support/QtPrinters.h"
#include "support/SelfSignedTLS.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Answers every connection with `answer` once the request's head is in,
// and keeps what each request was.
class ScriptedServer {
public:
    explicit ScriptedServer(std::unique_ptr<QTcpServer> listener = std::make_unique<QTcpServer>())
        : m_listener(std::move(listener))
    {
        QObject::connect(m_listener.get(), &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket *socket = m_listener->nextPendingConnection())
                serve(socket);
        });
        m_listener->listen(QHostAddress::LocalHost, 0);
    }

    QUrl url(const QString &scheme = QStringLiteral("http")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/mcp").arg(scheme).arg(m_listener->serverPort()));
    }

    QByteArray answer;
    bool closeAfterAnswer = true;
    QList<QByteArray> requests;
    int connections = 0;

private:
    void serve(QTcpSocket *socket)
    {
        ++connections;
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            if (head->endsWith("\r\n\r\n"))
                return; // answered
            *head += socket->readAll();
            if (!head->endsWith("\r\n\r\n"))
                return;
            requests.append(*head);
            socket->write(answer);
            if (closeAfterAnswer)
                socket->disconnectFromHost();
        });
    }

    std::unique_ptr<QTcpServer> m_listener;
};

struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QString reason;
    QByteArray body;
    bool finished = false;
};

Fetched fetch(QNetworkRequest request, QNetworkCookieJar *cookies = nullptr)
{
    BoundedHTTPReply reply(request, "GET", cookies);
    Fetched fetched;
    QObject::connect(&reply, &QNetworkReply::readyRead, [&] { fetched.body += reply.readAll(); });
    fetched.finished = QTest::qWaitFor([&] { return reply.isFinished(); }, 20000);
    fetched.body += reply.readAll();
    fetched.error = reply.error();
    fetched.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return fetched;
}

TEST(BoundedHTTPReply, FramesAnAnswerAsHTTPSays)
{
    using Error = QNetworkReply::NetworkError;
    const struct {
        const char *what;
        QByteArray answer;
        bool serverCloses;
        Error error;
        int status; // 0: no whole answer
        QByteArray body;
    } cases[] = {
        {"a length, and bytes past it", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, Error::NoError,
         200, "hello"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n",
         false, Error::NoError, 200, "hello world"},
        {"a body until the close", "HTTP/1.0 200 OK\r\n\r\nto the end", true, Error::NoError, 200, "to the end"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, Error::NoError, 200, "ok"},
        {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n",
         false, Error::NoError, 202, ""},
        {"no content, with the connection kept open", "HTTP/1.1 204 No Content\r\n\r\n", false, Error::NoError, 204,
         ""},
        {"an error status with its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing", false,
         Error::ContentNotFoundError, 404, "missing"},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false,
         Error::ProtocolFailure, 0, ""},
        {"a coding not asked for", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", true, Error::ProtocolFailure,
         0, ""},
        {"chunks cut off by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
         Error::RemoteHostClosedError, 0, ""},
        {"a length cut off by the close", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", true,
         Error::RemoteHostClosedError, 0, ""},
        {"chunk framing broken", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         Error::ProtocolFailure, 0, ""},
        {"no status line", "SSH-2.0-OpenSSH\r\n\r\n", true, Error::ProtocolFailure, 0, ""},
        {"a field with white space before its colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok", false,
         Error::ProtocolFailure, 0, ""},
        {"a head past 64 kB", "HTTP/1.1 200 OK\r\nX: " + QByteArray(70'000, 'h') + "\r\n\r\n", false,
         Error::ProtocolFailure, 0, ""},
        {"nothing at all", "", true, Error::RemoteHostClosedError, 0, ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        ScriptedServer server;
        server.answer = row.answer;
        server.closeAfterAnswer = row.serverCloses;
        const Fetched fetched = fetch(QNetworkRequest(server.url()));
        ASSERT_TRUE(fetched.finished);
        EXPECT_EQ(fetched.error, row.error);
        // What came before a failure may have been read already; only a
        // whole answer has a status and a body to check.
        if (row.status != 0) {
            EXPECT_EQ(fetched.status, row.status);
            EXPECT_EQ(fetched.body.toStdString(), row.body.toStdString());
        }
    }
}

TEST(BoundedHTTPReply, ReportsHeadersAndRedirectsAsQtDoes)
{
    ScriptedServer server;
    server.answer = "HTTP/1.1 307 Temporary Redirect  \r\nLocation: /elsewhere?x=1\r\nVary: a\r\nvary: b\r\n"
                    "X-Folded: one\r\n  two\r\nContent-Type: text/event-stream\r\nContent-Length: 0\r\n\r\n";
    BoundedHTTPReply reply(QNetworkRequest(server.url()), "GET", nullptr);
    int metaData = 0;
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, [&] { ++metaData; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, 20000));
    EXPECT_EQ(reply.error(), QNetworkReply::NoError);
    EXPECT_EQ(metaData, 1);
    EXPECT_EQ(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 307);
    EXPECT_EQ(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), "Temporary Redirect");
    EXPECT_EQ(reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(), QUrl("/elsewhere?x=1"));
    EXPECT_EQ(reply.rawHeader("Vary").toStdString(), "a, b");
    EXPECT_EQ(reply.rawHeader("x-folded").toStdString(), "one two");
    EXPECT_EQ(reply.header(QNetworkRequest::ContentTypeHeader).toString(), "text/event-stream");
    EXPECT_EQ(reply.url(), server.url());
}

TEST(BoundedHTTPReply, SendsTheRequestsHeadersCookiesAndCredentialsAndKeepsTheCookiesItGets)
{
    ScriptedServer server;
    server.answer = "HTTP/1.1 200 OK\r\nSet-Cookie: next=b2; Path=/\r\nContent-Length: 0\r\n\r\n";
    QNetworkCookieJar cookies;
    cookies.setCookiesFromUrl({QNetworkCookie("sticky", "a1")}, server.url());
    QUrl address = server.url();
    address.setQuery(QStringLiteral("a=1 2"));
    address.setUserInfo(QStringLiteral("someone:secret"));
    QNetworkRequest request(address);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Last-Event-ID", "get-7");
    const Fetched fetched = fetch(request, &cookies);
    ASSERT_TRUE(fetched.finished);
    EXPECT_EQ(fetched.error, QNetworkReply::NoError);
    ASSERT_EQ(server.requests.size(), 1);
    const QByteArray port = QByteArray::number(server.url().port());
    EXPECT_EQ(server.requests[0].toStdString(),
              "GET /mcp?a=1%202 HTTP/1.1\r\nHost: 127.0.0.1:" + port.toStdString()
                  + "\r\nAccept: text/event-stream\r\nLast-Event-ID: get-7\r\n"
                    "Authorization: Basic c29tZW9uZTpzZWNyZXQ=\r\nCookie: sticky=a1\r\nConnection: close\r\n\r\n");
    QStringList stored;
    for (const QNetworkCookie &cookie : cookies.cookiesForUrl(server.url()))
        stored.append(QString::fromLatin1(cookie.toRawForm(QNetworkCookie::NameAndValueOnly)));
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"next=b2", "sticky=a1"}));

    // A value that would end its line early is not sent, nor anything else.
    QNetworkRequest smuggling(server.url());
    smuggling.setRawHeader("Last-Event-ID", "1\r\nAuthorization: Bearer stolen");
    const Fetched refused = fetch(smuggling);
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.error, QNetworkReply::ProtocolInvalidOperationError);
    EXPECT_EQ(server.connections, 1);
}

// What the kernel may buffer of one loopback connection, on both ends.
qint64 kernelSocketBuffers()
{
    qint64 bytes = 0;
    for (const char *path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
        QFile limits(QString::fromLatin1(path));
        const QList<QByteArray> fields = limits.open(QIODevice::ReadOnly) ? limits.readAll().simplified().split(' ')
                                                                          : QList<QByteArray>();
        bytes += fields.size() == 3 ? fields[2].toLongLong() : 32 * 1024 * 1024;
    }
    return bytes;
}

// Writes to its one connection as much as the kernel takes at once
// whenever pump() is called: a server that writes as fast as it can, and
// knows exactly how much it got out.
class PouringServer : public QTcpServer {
public:
    PouringServer(bool chunked, qint64 total)
        : m_chunked(chunked)
        , m_total(total)
    {
        listen(QHostAddress::LocalHost, 0);
    }
    ~PouringServer() override
    {
        if (m_socket >= 0)
            ::close(int(m_socket));
    }

    static char byteAt(qint64 at) { return char('a' + at % 23); }

    bool connected() const { return m_socket >= 0; }
    qint64 pump()
    {
        while (m_socket >= 0 && !m_finished) {
            if (m_unsent.isEmpty())
                m_unsent = nextPiece();
            if (m_unsent.isEmpty()) {
                ::shutdown(int(m_socket), SHUT_WR);
                m_finished = true;
                break;
            }
            const ssize_t written = ::write(int(m_socket), m_unsent.constData(), size_t(m_unsent.size()));
            if (written <= 0)
                break; // the kernel's buffers are full
            m_out += written;
            m_unsent.remove(0, written);
        }
        return m_out;
    }

protected:
    void incomingConnection(qintptr socket) override
    {
        m_socket = socket;
        ::fcntl(int(socket), F_SETFL, ::fcntl(int(socket), F_GETFL) | O_NONBLOCK);
        m_unsent = m_chunked ? QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                             : QByteArray("HTTP/1.1 200 OK\r\n\r\n");
    }

private:
    QByteArray nextPiece()
    {
        if (m_body == m_total) {
            const bool last = m_chunked && !m_ended;
            m_ended = true;
            return last ? QByteArray("0\r\n\r\n") : QByteArray();
        }
        QByteArray data(std::min<qint64>(64 * 1024, m_total - m_body), Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = byteAt(m_body + i);
        m_body += data.size();
        return m_chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
    }

    bool m_chunked;
    qint64 m_total;
    qintptr m_socket = -1;
    QByteArray m_unsent;
    qint64 m_body = 0;
    qint64 m_out = 0;
    bool m_ended = false;
    bool m_finished = false;
};

TEST(BoundedHTTPReply, HoldsNoMoreThanItsBoundWhileUnreadAndAllOfTheBodyOnceRead)
{
    constexpr qint64 limit = 256 * 1024;
    // Its bound, its socket's and the kernel's buffers, which no reader
    // controls; a reader that took all it was sent would let through more.
    const qint64 bound = limit + BoundedHTTPReply::socketBufferBytes + kernelSocketBuffers();
    const qint64 total = bound + 16 * 1024 * 1024;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "until the close");
        PouringServer server(chunked, total);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())));
        BoundedHTTPReply reply(request, "GET", nullptr);
        reply.setReadBufferSize(limit);
        qint64 mostHeld = 0;
        QObject::connect(&reply, &QNetworkReply::readyRead,
                         [&] { mostHeld = std::max(mostHeld, reply.bytesAvailable()); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.pump() > 0 && reply.bytesAvailable() > 0; }, 20000));

        // Unread: the server pours until nothing more gets out, turn after turn.
        qint64 out = 0;
        int turnsWithoutProgress = 0;
        while (turnsWithoutProgress < 50 && out <= bound) {
            const qint64 before = out;
            out = server.pump();
            QCoreApplication::processEvents();
            turnsWithoutProgress = out == before ? turnsWithoutProgress + 1 : 0;
        }
        EXPECT_LE(out, bound) << "bytes the server got out while nothing was read";
        EXPECT_LE(mostHeld, limit);
        EXPECT_LE(reply.bytesAvailable(), limit);

        // Read: the rest follows, every byte in order.
        qint64 read = 0;
        bool intact = true;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!(reply.isFinished() && reply.bytesAvailable() == 0) && elapsed.elapsed() < 60000) {
            server.pump();
            QCoreApplication::processEvents();
            mostHeld = std::max(mostHeld, reply.bytesAvailable());
            const QByteArray bytes = reply.readAll();
            for (qsizetype i = 0; i < bytes.size() && intact; ++i)
                intact = bytes[i] == PouringServer::byteAt(read + i);
            read += bytes.size();
        }
        ASSERT_TRUE(reply.isFinished()) << read << " bytes read";
        EXPECT_EQ(reply.error(), QNetworkReply::NoError) << reply.errorString().toStdString();
        EXPECT_EQ(read, total);
        EXPECT_TRUE(intact);
        EXPECT_LE(mostHeld, limit);
    }
}

TEST(BoundedHTTPReply, WhatItHoldsUnreadTakesMemoryForItsBytesHoweverTheServerWrites)
{
    // A byte a segment, each written once the last one was taken in.
    constexpr qsizetype total = 1500;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(listener.serverPort())));
        BoundedHTTPReply reply(request, "GET", nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.hasPendingConnections(); }, 20000));
        std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket->readAll().contains("\r\n\r\n"); }, 20000));
        socket->write(chunked ? QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                              : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(total + 1) + "\r\n\r\n");
        QElapsedTimer elapsed;
        elapsed.start();
        for (qsizetype sent = 1; sent <= total && elapsed.elapsed() < 60000; ++sent) {
            socket->write(chunked ? QByteArray("1\r\nz\r\n") : QByteArray("z"));
            socket->flush();
            while (reply.bytesAvailable() < sent && elapsed.elapsed() < 60000)
                QCoreApplication::processEvents();
        }
        ASSERT_EQ(reply.bytesAvailable(), total);
        EXPECT_LE(reply.occupied(), 4 * total + 4096);
        EXPECT_EQ(reply.readAll(), QByteArray(total, 'z'));
    }
}

TEST(BoundedHTTPReply, SpeaksTLSToATrustedServerAndNothingToAnUntrustedOne)
{
    const SelfSignedTLS tls = SelfSignedTLS::make();
    ASSERT_TRUE(tls.server) << tls.failure.toStdString();
    auto listener = std::make_unique<QSslServer>();
    listener->setSslConfiguration(*tls.server);
    ScriptedServer server(std::move(listener));
    server.answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nsecret\r\n0\r\n\r\n";

    const Fetched untrusted = fetch(QNetworkRequest(server.url("https")));
    ASSERT_TRUE(untrusted.finished);
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(server.requests.isEmpty()) << "no request before the certificate is trusted";

    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(tls.server->localCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const Fetched trusted = fetch(QNetworkRequest(server.url("https")));
    QSslConfiguration::setDefaultConfiguration(original);
    ASSERT_TRUE(trusted.finished);
    EXPECT_EQ(trusted.error, QNetworkReply::NoError);
    EXPECT_EQ(trusted.body.toStdString(), "secret");
    EXPECT_EQ(server.requests.size(), 1);
}

} // namespace
