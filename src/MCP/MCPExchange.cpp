#include "MCP/MCPExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

int defaultPort(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QString origin(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace

MCPExchange::MCPExchange(QNetworkReply *reply, Options options, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_reply(reply), m_origin(reply->url()), m_options(std::move(options)), m_scheduler(scheduler)
{
    reply->setParent(this);
    connect(reply, &QNetworkReply::metaDataChanged, this, &MCPExchange::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &MCPExchange::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &MCPExchange::onFinished);
    connect(reply, &QNetworkReply::redirected, this, &MCPExchange::onRedirected);
    if (m_options.timeout) {
        const double seconds = *m_options.timeout;
        m_timer = m_scheduler.callAfter(seconds, this, [this, seconds] {
            m_timer = 0;
            finish(MCPClientError::timedOut(seconds));
        });
    }
}

MCPExchange::~MCPExchange()
{
    if (m_timer)
        m_scheduler.cancel(m_timer);
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        if (m_reply->isRunning())
            m_reply->abort();
    }
}

void MCPExchange::cancel(const MCPClientError &error)
{
    finish(error);
}

void MCPExchange::onMetaData()
{
    if (m_eventStream || !m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (isSuccess(status) && type.trimmed().startsWith(QLatin1String("text/event-stream"), Qt::CaseInsensitive)) {
        m_eventStream = true;
        if (m_options.onStreamOpened)
            m_options.onStreamOpened();
    }
}

void MCPExchange::onReadyRead()
{
    if (isFinished() || !m_reply)
        return;
    onMetaData();
    const QByteArray bytes = m_reply->readAll();
    if (!m_eventStream) {
        m_body += bytes;
        return;
    }
    for (const ServerSentEvent &event : m_parser.feed(bytes)) {
        if (event.type != QLatin1String("message"))
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(event.data.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            continue; // not a message of ours; a keep-alive or a priming event
        handleMessage(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
        if (isFinished())
            return;
    }
}

void MCPExchange::handleMessage(const QJsonValue &message)
{
    if (message.isArray()) {
        for (const QJsonValue &item : message.toArray()) {
            handleMessage(item);
            if (isFinished())
                return;
        }
        return;
    }
    if (!message.isObject())
        return;
    const QJsonObject object = message.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (object.contains(QStringLiteral("method"))) {
        // A request of the server's own; notifications need no answer.
        if (!id.isUndefined() && !id.isNull() && m_options.onServerRequest)
            m_options.onServerRequest(object);
        return;
    }
    if (!m_options.awaitedID || !id.isDouble() || id.toInteger() != *m_options.awaitedID)
        return;
    if (!object.value(QStringLiteral("result")).isObject() && !object.value(QStringLiteral("error")).isObject()) {
        finish(MCPClientError::invalidResponse(QStringLiteral("the answer has neither a result nor an error")));
        return;
    }
    finish(std::optional<QJsonObject>(object));
}

void MCPExchange::onFinished()
{
    if (isFinished() || !m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0 && !isSuccess(status) && !(status >= 300 && status < 400)) {
        m_body += m_reply->readAll();
        finish(httpError());
        return;
    }
    switch (m_reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError: {
        const QUrl url = m_reply->url();
        finish(MCPClientError::connectionRefused(url.host() + QLatin1Char(':')
                                                 + QString::number(url.port(defaultPort(url)))));
        return;
    }
    case QNetworkReply::HostNotFoundError:
        finish(MCPClientError::hostNotFound(m_reply->url().host()));
        return;
    case QNetworkReply::SslHandshakeFailedError:
        finish(MCPClientError::tls(m_reply->errorString()));
        return;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        finish(MCPClientError::redirect(m_reply->errorString()));
        return;
    case QNetworkReply::OperationCanceledError:
        finish(MCPClientError::closed());
        return;
    default:
        finish(MCPClientError::network(m_reply->errorString()));
        return;
    }
    if (!isSuccess(status)) {
        finish(MCPClientError::invalidResponse(QStringLiteral("HTTP status %1").arg(status)));
        return;
    }

    onReadyRead();
    if (isFinished())
        return;
    if (!m_options.awaitedID) {
        finish(std::optional<QJsonObject>());
        return;
    }
    if (m_eventStream) {
        finish(MCPClientError::invalidResponse(QStringLiteral("the event stream ended without an answer")));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(m_body, &error);
    if (error.error != QJsonParseError::NoError) {
        finish(MCPClientError::invalidResponse(m_body.trimmed().isEmpty() ? QStringLiteral("the answer is empty")
                                                                          : QStringLiteral("the answer is not JSON")));
        return;
    }
    handleMessage(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    if (!isFinished())
        finish(MCPClientError::invalidResponse(QStringLiteral("the answer is not for this request")));
}

void MCPExchange::onRedirected(const QUrl &target)
{
    if (!m_reply)
        return;
    const QUrl &from = m_origin;
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                        && target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
    // A token belongs to the origin it was configured for.
    if (!sameOrigin(from, target) && (m_options.tokenSent || downgrade)) {
        finish(MCPClientError::redirect(origin(target)));
        return;
    }
    emit m_reply->redirectAllowed();
}

MCPClientError MCPExchange::httpError() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    QString text;
    const QJsonDocument document = QJsonDocument::fromJson(m_body);
    const QJsonValue message = document.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    if (message.isString())
        text = message.toString();
    else if (!type.contains(QLatin1String("html"), Qt::CaseInsensitive))
        text = QString::fromUtf8(m_body);
    return MCPClientError::http(status, reason, text);
}

void MCPExchange::finish(Outcome outcome)
{
    if (isFinished())
        return;
    m_outcome = std::move(outcome);
    if (m_timer) {
        m_scheduler.cancel(m_timer);
        m_timer = 0;
    }
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        if (m_reply->isRunning())
            m_reply->abort();
    }
    emit finished();
}
