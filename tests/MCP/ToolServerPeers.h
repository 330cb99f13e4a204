#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

// The remote tool servers of a script in tests/peers (tool-servers.mjs:
// the official TypeScript SDK; hostile-servers.mjs: servers that misbehave),
// each on a free loopback port, for one test process.
class ToolServerPeers {
public:
    explicit ToolServerPeers(QString script = QStringLiteral("tool-servers.mjs"))
        : m_script(std::move(script))
    {
    }
    ~ToolServerPeers();
    ToolServerPeers(const ToolServerPeers &) = delete;
    ToolServerPeers &operator=(const ToolServerPeers &) = delete;

    // Empty on success, else why the servers did not come up.
    QString start();

    // The endpoint of one server ("sse", "json", "bearer", …).
    QString url(const QString &name) const { return m_urls.value(name).toString(); }
    QString bearerToken() const { return m_urls.value(QStringLiteral("bearerToken")).toString(); }

    // Every HTTP request the servers got since the last call, in order:
    // objects with server, method, authorization, sessionID,
    // protocolVersion, accept, rpcMethod, params and answer (null when absent).
    QJsonArray seen();
    // Those of one server.
    QJsonArray seen(const QString &server);
    // The counters some hostile servers keep (their record stays for seen()).
    QJsonObject stats();
    // Lets a server that waits for the test go on ("held"); returns at
    // once, so it may be called from inside the code under test.
    void release(const QString &name);

private:
    QJsonValue fetchControl();

    QString m_script;
    QProcess m_node;
    QNetworkAccessManager m_releases;
    QJsonObject m_urls;
    QJsonArray m_pending;
};
