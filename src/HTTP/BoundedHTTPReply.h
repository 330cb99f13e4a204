#pragma once

#include "HTTP/ChunkedBodyDecoder.h"
#include "HTTP/HeldBytes.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>

#include <optional>

class QAbstractSocket;

// The answer to a request without a body (GET, DELETE), asked over a
// connection of its own and read on the thread the reply lives on, so what
// it holds unread is bounded at every moment: it takes bytes from its
// socket only while less than readBufferSize() of the body waits to be
// read, and the socket holds at most socketBufferBytes more. A server that
// writes faster waits on the kernel's socket buffers. (A reply of
// QNetworkAccessManager is read by Qt's HTTP thread, which reads without
// bound until a limit set on the reply reaches it.)
//
// HTTP/1.1 over TCP, or over TLS for https with the default TLS
// configuration (the certificate checked against the address's host); no
// proxy; no redirect followed (its target is RedirectionTargetAttribute, as
// Qt's manual redirect policy gives it); no content coding asked for. The
// request's headers go as they are, with Host, `Connection: close`, the
// cookies `cookies` holds for the address (a response's are stored there),
// and the address's user name and password as Basic credentials when the
// request sets no Authorization. A header with a line break or NUL is not
// sent: the reply fails. Status, reason, headers and errors are reported as
// QNetworkAccessManager reports them.
class BoundedHTTPReply final : public QNetworkReply {
    Q_OBJECT
public:
    static constexpr qint64 defaultReadBufferBytes = 1024 * 1024;
    static constexpr qint64 socketBufferBytes = 256 * 1024;
    // Informational (1xx) answers skipped before the final one at most.
    static constexpr int maximumInterimResponses = 16;

    // Connects in a later turn of the event loop. `cookies` may be null.
    BoundedHTTPReply(const QNetworkRequest &request, const QByteArray &verb, QNetworkCookieJar *cookies,
                     QObject *parent = nullptr);
    ~BoundedHTTPReply() override;

    void abort() override;
    // At most `size` bytes of the body wait unread; 0 keeps the bound it
    // had, since a reply without one is what this class is not.
    void setReadBufferSize(qint64 size) override;
    qint64 bytesAvailable() const override;
    // The memory the unread body holds (its bytes are within the bound).
    qsizetype occupied() const { return m_held.occupied(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    enum class Stage { connecting, head, body, done };
    enum class Framing { none, length, chunked, untilClose };

    void start();
    void sendRequest();
    void schedulePull();
    // Takes what the socket holds while there is room, and ends the reply
    // once the body is complete or the connection closed.
    void pull();
    bool readHead();
    void readBody();
    void hold(QByteArray bytes);
    bool takeHead(const QByteArray &bytes);
    void storeCookies(const QByteArrayList &setCookies);
    void onSocketError();
    bool inputEnded() const;
    void succeed();
    void fail(NetworkError code, const QString &text);

    QByteArray m_requestHead; // empty when a header could not be sent
    QPointer<QNetworkCookieJar> m_cookies;
    QAbstractSocket *m_socket = nullptr;
    Stage m_stage = Stage::connecting;
    Framing m_framing = Framing::none;
    qint64 m_bufferLimit = defaultReadBufferBytes;
    QByteArray m_head;
    int m_interimResponses = 0;
    qint64 m_lengthLeft = 0;
    std::optional<ChunkedBodyDecoder> m_chunked;
    // The body read from the socket, not yet by the reader: in chunks, not
    // as the socket's buffers, which a one-byte segment keeps whole.
    HeldBytes m_held;
    bool m_pullQueued = false;
};
