#include "MCP/MCPExchange.h"

#include "MCP/JSONParsedSize.h"
#include "MCP/MessageBudget.h"
#include "MCP/TurnScheduler.h"

#include "Core/OffMainThread.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>
#include <vector>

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
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Every read goes through one buffer: exchanges live on the main thread,
// and what a read brought is copied into buffers of its own size.
char *readBuffer()
{
    thread_local std::vector<char> buffer(size_t(std::max(MCPExchange::readSlice, MCPExchange::eventSlice)));
    return buffer.data();
}

QJsonValue messageOf(const QJsonDocument &document)
{
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

MCPExchange::MCPExchange(QNetworkReply *reply, Options options, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_origin(reply->url())
    , m_options(std::move(options))
    , m_scheduler(scheduler)
    , m_budget(m_options.budget ? *m_options.budget : MessageBudget::shared())
{
    // Told while another exchange reads: it ends in the next turn, outside
    // that exchange's handlers, and reads nothing meanwhile.
    m_budget.enter(this, [this] {
        m_overBudget = true;
        letGo();
        QMetaObject::invokeMethod(
            this,
            [this] {
                finish(MCPClientError::overSharedLimit(m_options.server.isEmpty() ? origin(m_origin) : m_options.server,
                                                       m_budget.limit()));
            },
            Qt::QueuedConnection);
    });
    attach(reply);
    if (m_options.timeout) {
        const double seconds = *m_options.timeout;
        const double shown = m_options.shownLimit > 0 ? m_options.shownLimit : seconds;
        m_timer = m_scheduler.callAfter(seconds, this, [this, shown] {
            m_timer = 0;
            finish(MCPClientError::timedOut(shown));
        });
    }
}

MCPExchange::~MCPExchange()
{
    letGo();
    if (m_timer)
        m_scheduler.cancel(m_timer);
    m_budget.leave(this);
    detachReply();
    // An answer of thousands of values would be freed on the main thread.
    if (m_outcome) {
        if (auto *answer = std::get_if<std::optional<QJsonObject>>(&*m_outcome); answer && *answer)
            releaseOffMainThread(std::move(**answer));
    }
}

// Frees what is held of messages; a parse under way is not needed any
// more, and its message stays counted until the parse lets go of it.
void MCPExchange::letGo()
{
    m_events = {};
    m_json.clear();
    m_body = {};
    m_parser.dropUnfinished();
    const qint64 parsingBytes = std::exchange(m_parsingBytes, 0);
    std::optional<QFuture<void>> stillParsing;
    if (m_parsing) {
        QFutureWatcher<Parsed> *parsing = std::exchange(m_parsing, nullptr);
        disconnect(parsing, nullptr, this, nullptr);
        parsing->setParent(nullptr);
        QFuture<Parsed> parse = parsing->future();
        parse.cancel();
        // What it parsed before it was cancelled goes off the main thread,
        // as a parsed message does.
        connect(parsing, &QFutureWatcherBase::finished, parsing, [parsing] {
            QFuture<Parsed> parsed = parsing->future();
            if (parsed.isValid() && parsed.resultCount() > 0)
                releaseOffMainThread(parsed.takeResult().document);
            parsing->deleteLater();
        });
        QByteArrayList waiting;
        {
            const QMutexLocker lock(&m_parseInput->mutex);
            waiting = std::exchange(m_parseInput->json, {});
        }
        m_parseInput.reset();
        // Not taken yet: freed now, not after the parses queued before it.
        stillParsing = waiting.isEmpty() ? QFuture<void>(parse) : offMainThread([waiting = std::move(waiting)] {});
    }
    // Its own share first, so the message is never counted twice.
    m_budget.hold(this, occupied());
    if (stillParsing)
        m_budget.holdUntilFinished(*stillParsing, parsingBytes);
}

void MCPExchange::cancel(const MCPClientError &error)
{
    finish(error);
}

void MCPExchange::deliver(const QJsonObject &answer)
{
    finish(std::optional<QJsonObject>(answer));
}

void MCPExchange::limitReadBuffer(QNetworkReply *reply)
{
    // Sent again each time: the HTTP thread drops it while it has no request.
    reply->setReadBufferSize(replyBufferLimit);
}

void MCPExchange::attach(QNetworkReply *reply)
{
    m_reply = reply;
    reply->setParent(this);
    connect(reply, &QNetworkReply::metaDataChanged, this, &MCPExchange::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &MCPExchange::scheduleDrain);
    connect(reply, &QNetworkReply::finished, this, &MCPExchange::onFinished);
}

void MCPExchange::detachReply()
{
    if (!m_reply)
        return;
    disconnect(m_reply, nullptr, this, nullptr);
    if (m_reply->isRunning())
        m_reply->abort();
}

int MCPExchange::status() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void MCPExchange::onMetaData()
{
    if (m_eventStream || !m_reply)
        return;
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (isSuccess(status()) && type.trimmed().startsWith(QLatin1String("text/event-stream"), Qt::CaseInsensitive)) {
        m_eventStream = true;
        emit eventStreamBegan();
    }
}

qsizetype MCPExchange::occupied() const
{
    qsizetype bytes = m_json.occupied() + m_body.capacity() + m_parser.occupied()
                      + m_events.capacity() * qsizetype(sizeof(ServerSentEvent));
    for (const ServerSentEvent &event : m_events) {
        for (const QByteArray &piece : event.data)
            bytes += piece.capacity() + qsizetype(sizeof(QByteArray));
    }
    return bytes;
}

// Told after every step: what is held of messages, by its buffers.
void MCPExchange::account()
{
    if (!isFinished() && !m_overBudget)
        m_budget.hold(this, occupied() + m_parsingBytes);
}

void MCPExchange::scheduleDrain()
{
    if (m_drainQueued || isFinished())
        return;
    m_drainQueued = true;
    TurnScheduler::mainThread().queue(this, [this](const QElapsedTimer &turn) { drain(turn); });
}

// Works while the turn's budget lasts; queued for the next turn while
// anything is left.
void MCPExchange::drain(const QElapsedTimer &turn)
{
    m_drainQueued = false;
    if (isFinished() || m_overBudget || m_parsing || !m_reply)
        return;
    onMetaData();
    // What waits is judged by its bytes alone: a message past its limit
    // fails as too large however fast it came.
    const qint64 waiting = m_reply->bytesAvailable();
    if (passesMessageLimitWith(waiting)) {
        finish(MCPClientError::tooLarge(messageLimit));
        return;
    }
    if (waiting > backlogLimit) {
        finish(MCPClientError::tooFast(backlogLimit));
        return;
    }
    while (!isFinished() && !m_overBudget && !m_parsing && turn.nsecsElapsed() < TurnScheduler::budgetNanoseconds) {
        if (!m_events.isEmpty()) {
            handleEvents();
            account();
            continue;
        }
        if (m_reply->bytesAvailable() <= 0) {
            if (m_replyEnded)
                complete();
            return;
        }
        readSliceOfReply();
        account();
    }
    if (!isFinished() && !m_overBudget && !m_parsing)
        scheduleDrain();
}

bool MCPExchange::readsErrorBody() const
{
    const int code = status();
    return code > 0 && !isSuccess(code);
}

// Whether the message read so far, with the `waiting` bytes, is past
// messageLimit. An event stream's waiting bytes are only looked at once
// they are past the backlog limit, since that costs a copy of them, and
// then only the first backlogLimit of them: a reader that let more pile
// up must not copy it all on the main thread.
bool MCPExchange::passesMessageLimitWith(qint64 waiting) const
{
    if (readsErrorBody())
        return false;
    if (!m_eventStream)
        return m_json.size() + waiting > messageLimit;
    return waiting > backlogLimit && m_parser.wouldPassLimit(m_reply->peek(backlogLimit));
}

void MCPExchange::readSliceOfReply()
{
    // A read into a buffer sized for the slice keeps all of it, however few
    // bytes came: the bytes are copied into buffers sized for them.
    char *buffer = readBuffer();
    const qint64 read = m_reply->read(buffer, m_eventStream ? eventSlice : readSlice);
    const QByteArray bytes = QByteArray::fromRawData(buffer, qsizetype(std::max<qint64>(read, 0)));
    if (readsErrorBody()) {
        // Only the start of an error body is kept, for its text; the rest
        // is read and dropped so the reply can end.
        m_body += bytes.left(std::max<qsizetype>(0, errorBodyLimit - m_body.size()));
    } else if (m_eventStream) {
        m_events += m_parser.feed(bytes);
        if (m_parser.overLimit())
            finish(MCPClientError::tooLarge(messageLimit));
    } else {
        // Kept in chunks: growing one buffer to megabytes would copy it on
        // the main thread each time it doubles.
        m_json.append(bytes);
        if (m_json.size() > messageLimit)
            finish(MCPClientError::tooLarge(messageLimit));
    }
}

// Handles up to eventsPerStep events.
void MCPExchange::handleEvents()
{
    int handled = 0;
    while (!m_events.isEmpty() && handled < eventsPerStep && !isFinished() && !m_parsing) {
        const ServerSentEvent event = m_events.takeFirst();
        ++handled;
        if (event.type != QLatin1String("message") || event.dataSize() == 0)
            continue; // not a message of ours; a priming event, say
        parse(event.data, false);
    }
}

// Joins the slices of `json` and parses them, off the main thread when
// they are large. An event's data is decoded as the event-stream rules say
// first; a body is JSON's own bytes.
void MCPExchange::parse(QByteArrayList json, bool isBody)
{
    auto parseNow = [isBody](const QByteArrayList &slices) {
        QByteArray bytes = slices.size() == 1 ? slices.first() : slices.join();
        if (!isBody)
            bytes = ServerSentEvent::wellFormedUTF8(std::move(bytes));
        Parsed parsed;
        if (JSONParsedSize::estimate(bytes) > parsedLimit) {
            parsed.tooIntricate = true;
            return parsed;
        }
        QJsonParseError error;
        parsed.document = QJsonDocument::fromJson(bytes, &error);
        parsed.valid = error.error == QJsonParseError::NoError;
        parsed.blank = !parsed.valid && bytes.trimmed().isEmpty();
        return parsed;
    };
    qsizetype size = 0;
    for (const QByteArray &slice : std::as_const(json))
        size += slice.size();
    if (size <= inlineParseLimit) {
        handleParsed(parseNow(json), isBody);
        return;
    }
    m_parsingBytes = size;
    m_parsing = new QFutureWatcher<Parsed>(this);
    connect(m_parsing, &QFutureWatcherBase::finished, this, [this, isBody] {
        // Taken out of the future, which would keep it until the watcher goes.
        Parsed parsed = m_parsing->future().takeResult();
        m_parsing->deleteLater();
        m_parsing = nullptr;
        m_parseInput.reset();
        m_parsingBytes = 0;
        account();
        handleParsed(parsed, isBody);
        releaseOffMainThread(std::move(parsed.document));
        if (!isFinished())
            scheduleDrain();
    });
    m_parseInput = std::make_shared<ParseInput>();
    m_parseInput->json = std::move(json);
    auto work = [input = m_parseInput, parseNow] {
        QByteArrayList slices;
        {
            const QMutexLocker lock(&input->mutex);
            slices = std::exchange(input->json, {});
        }
        return parseNow(slices);
    };
    m_parsing->setFuture(offMainThread(*m_budget.parsing(), std::move(work)));
    account();
}

void MCPExchange::handleParsed(const Parsed &parsed, bool isBody)
{
    if (isFinished())
        return;
    if (parsed.tooIntricate) {
        finish(MCPClientError::tooIntricate(parsedLimit));
        return;
    }
    if (!isBody) {
        if (parsed.valid)
            handleMessage(messageOf(parsed.document));
        return; // not a message of ours; a keep-alive, say
    }
    if (!parsed.valid) {
        finish(MCPClientError::invalidResponse(parsed.blank ? QStringLiteral("the answer is empty")
                                                            : QStringLiteral("the answer is not JSON")));
        return;
    }
    handleMessage(messageOf(parsed.document));
    if (!isFinished())
        finish(MCPClientError::invalidResponse(QStringLiteral("the answer is not for this request")));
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
    m_deliveredMessages = true;
    if (object.contains(QStringLiteral("method"))) {
        // A request of the server's own; notifications need no answer.
        if (!id.isUndefined() && !id.isNull() && m_options.onServerRequest)
            m_options.onServerRequest(object);
        return;
    }
    const bool isAnswer = object.value(QStringLiteral("result")).isObject()
                          || object.value(QStringLiteral("error")).isObject();
    if (!m_options.awaitedID || !id.isDouble() || id.toInteger() != *m_options.awaitedID) {
        if (isAnswer && id.isDouble() && m_options.onOtherAnswer)
            m_options.onOtherAnswer(id.toInteger(), object);
        return;
    }
    if (!isAnswer) {
        finish(MCPClientError::invalidResponse(QStringLiteral("the answer has neither a result nor an error")));
        return;
    }
    finish(std::optional<QJsonObject>(object));
}

void MCPExchange::onFinished()
{
    if (isFinished() || !m_reply)
        return;
    m_replyEnded = true;
    const int code = status();
    if (code >= 300 && code < 400 && m_reply->error() == QNetworkReply::NoError && followRedirect(code))
        return;
    if (code > 0 && !isSuccess(code) && !(code >= 300 && code < 400)) {
        m_body += m_reply->read(std::max<qsizetype>(0, errorBodyLimit - m_body.size()));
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
    if (!isSuccess(code)) {
        finish(MCPClientError::invalidResponse(QStringLiteral("HTTP status %1").arg(code)));
        return;
    }
    scheduleDrain();
}

// The reply ended and everything in it was handled.
void MCPExchange::complete()
{
    if (isFinished())
        return;
    if (!m_options.awaitedID) {
        finish(std::optional<QJsonObject>());
        return;
    }
    if (m_eventStream) {
        m_resumable = !m_parser.lastEventID().isEmpty();
        finish(MCPClientError::invalidResponse(QStringLiteral("the event stream ended without an answer")));
        return;
    }
    parse(m_json.take(), true);
}

// Whether the redirect in the ended reply is being followed; finishes the
// exchange when it is one that is not.
bool MCPExchange::followRedirect(int status)
{
    const QUrl location = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (location.isEmpty() || !m_options.follow)
        return false;
    const QUrl target = m_reply->url().resolved(location);
    // The session id, a token and the body belong to the origin they were
    // meant for; a downgrade from https is another origin too.
    if (!sameOrigin(m_origin, target)) {
        finish(MCPClientError::redirect(origin(target)));
        return true;
    }
    // A redirect to where an earlier one led would be answered as before.
    // (The first address is not counted: a 303 after a POST may lead back
    // to it, asking for a GET.)
    if (m_visited.contains(target)) {
        finish(MCPClientError::redirectLoop());
        return true;
    }
    if (m_redirects >= maximumRedirects) {
        finish(MCPClientError::tooManyRedirects(maximumRedirects));
        return true;
    }
    ++m_redirects;
    m_visited.append(target);
    QNetworkReply *next = m_options.follow(target, status);
    detachReply();
    m_reply->deleteLater();
    m_body.clear();
    m_replyEnded = false;
    attach(next);
    return true;
}

MCPClientError MCPExchange::httpError() const
{
    const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    QString text;
    const QJsonDocument document = QJsonDocument::fromJson(m_body);
    const QJsonValue message =
        document.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    if (message.isString())
        text = message.toString();
    else if (!type.contains(QLatin1String("html"), Qt::CaseInsensitive))
        text = QString::fromUtf8(m_body);
    return MCPClientError::http(status(), reason, text);
}

void MCPExchange::finish(Outcome outcome)
{
    if (isFinished())
        return;
    m_outcome = std::move(outcome);
    letGo();
    if (m_timer) {
        m_scheduler.cancel(m_timer);
        m_timer = 0;
    }
    detachReply();
    emit finished();
}
