#include "Storage/MCPServerStore.h"

#include "Core/Text.h"
#include "Storage/Keychain.h"
#include "Storage/PreferenceStore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

QList<MCPServerConfig> decodeList(const std::optional<QByteArray> &data)
{
    if (!data)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isArray())
        return {};
    // One damaged entry must not cost the user the others (and orphan their
    // tokens at the next write), so only that entry is dropped.
    QList<MCPServerConfig> servers;
    for (const QJsonValue &entry : document.array()) {
        if (std::optional<MCPServerConfig> server = MCPServerConfig::fromJson(entry))
            servers.append(std::move(*server));
    }
    return servers;
}

} // namespace

MCPServerStore::MCPServerStore(PreferenceStore &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_servers(decodeList(defaults.data(key)))
{
}

std::optional<MCPServerConfig> MCPServerStore::find(const QUuid &id) const
{
    const auto found = std::find_if(m_servers.cbegin(), m_servers.cend(),
                                    [&id](const MCPServerConfig &server) { return server.id == id; });
    if (found == m_servers.cend())
        return std::nullopt;
    return *found;
}

void MCPServerStore::add(const MCPServerConfig &server)
{
    QList<MCPServerConfig> servers = m_servers;
    servers.append(server);
    setServers(std::move(servers));
}

void MCPServerStore::update(const MCPServerConfig &server)
{
    for (qsizetype i = 0; i < m_servers.size(); ++i) {
        if (m_servers[i].id == server.id) {
            QList<MCPServerConfig> servers = m_servers;
            servers[i] = server;
            setServers(std::move(servers));
            return;
        }
    }
}

bool MCPServerStore::remove(const MCPServerConfig &server)
{
    if (!Keychain::remove(server.tokenAccount()))
        return false;
    QList<MCPServerConfig> servers = m_servers;
    servers.removeIf([&](const MCPServerConfig &entry) { return entry.id == server.id; });
    setServers(std::move(servers));
    return true;
}

bool MCPServerStore::setToken(const QString &token, const MCPServerConfig &server)
{
    const QString trimmed = Text::trimmed(token);
    const bool done = trimmed.isEmpty() ? Keychain::remove(server.tokenAccount())
                                        : Keychain::set(trimmed, server.tokenAccount());
    emit tokenChanged(server.id);
    return done;
}

std::optional<QString> MCPServerStore::token(const MCPServerConfig &server) const
{
    return Keychain::get(server.tokenAccount());
}

void MCPServerStore::setServers(QList<MCPServerConfig> servers)
{
    m_servers = std::move(servers);
    persist();
    emit serversChanged();
}

void MCPServerStore::persist()
{
    QJsonArray array;
    for (const MCPServerConfig &server : m_servers)
        array.append(server.toJson());
    m_defaults.set(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}
