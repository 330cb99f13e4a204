/*
 * Runs one node script from tests/peers as a child process and talks to the servers it starts.
 * start reads their endpoints from the first line the script prints. The control endpoint answers
 * with the request record, the counters, or both, and any record that comes with the counters
 * waits in m_pending for the next seen(). The destructor ends the script by closing its input.
 */
#include "ToolServerPeers.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString peersDir = QStringLiteral(PONDERLY_SOURCE_DIR "/tests/peers");

} // namespace

ToolServerPeers::~ToolServerPeers()
{
    if (m_node.state() == QProcess::NotRunning)
        return;
    m_node.closeWriteChannel(); // the servers exit when their input ends
    // The script is killed only when it has not exited 5 s after its input closed.
    if (!m_node.waitForFinished(5000)) {
        m_node.kill();
        m_node.waitForFinished(5000);
    }
}

QString ToolServerPeers::start()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return QStringLiteral("node is not installed");
    if (!QFileInfo::exists(peersDir + "/node_modules/@modelcontextprotocol/sdk/package.json"))
        return QStringLiteral("the SDK is not installed: run `npm ci` in tests/peers (scripts/setup does)");
    m_node.setWorkingDirectory(peersDir);
    m_node.start(node, {m_script});
    if (!m_node.waitForStarted(10000))
        return m_node.errorString();
    // Waits for the first output line, or stops early if the script exits without one; then
    // readLine yields nothing, the parsed object is empty and the error below carries the script's
    // stderr.
    if (!QTest::qWaitFor([&] { return m_node.canReadLine() || m_node.state() == QProcess::NotRunning; }, 30000))
        return QStringLiteral("the tool servers did not start within 30 s");
    m_urls = QJsonDocument::fromJson(m_node.readLine()).object();
    if (m_urls.isEmpty())
        return QStringLiteral("the tool servers did not start: ") + QString::fromUtf8(m_node.readAllStandardError());
    return {};
}

QJsonValue ToolServerPeers::fetchControl()
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url(QStringLiteral("control")))));
    // A reply that never came reads as an empty record.
    static_cast<void>(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    delete reply;
    // An array is the request record itself; an object carries the counters under stats and may
    // carry the record under seen, which is set aside for the next seen().
    if (document.isArray())
        return document.array();
    const QJsonObject object = document.object();
    for (const QJsonValue &entry : object.value(QStringLiteral("seen")).toArray())
        m_pending.append(entry);
    return object.value(QStringLiteral("stats"));
}

void ToolServerPeers::release(const QString &name)
{
    // The member manager outlives this call, so the reply, which is its child, can finish after
    // release returns; the reply deletes itself once finished.
    m_releases.setProxy(QNetworkProxy::NoProxy);
    QUrl control(url(QStringLiteral("control")));
    control.setQuery(QStringLiteral("release=") + name);
    QNetworkReply *reply = m_releases.get(QNetworkRequest(control));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QJsonObject ToolServerPeers::stats()
{
    return fetchControl().toObject();
}

QJsonArray ToolServerPeers::seen()
{
    const QJsonValue control = fetchControl();
    const QJsonArray fetched = control.isArray() ? control.toArray() : QJsonArray();
    QJsonArray all = m_pending;
    for (const QJsonValue &entry : fetched)
        all.append(entry);
    m_pending = {};
    return all;
}

QJsonArray ToolServerPeers::seen(const QString &server)
{
    QJsonArray mine;
    QJsonArray others;
    for (const QJsonValue &entry : seen()) {
        if (entry.toObject().value(QStringLiteral("server")).toString() == server)
            mine.append(entry);
        else
            others.append(entry);
    }
    // Entries of other servers go back to m_pending, so a later seen() or seen(other) still
    // returns them in their order.
    m_pending = others;
    return mine;
}
