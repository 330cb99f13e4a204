#include "Storage/MCPServerStore.h"

#include "Core/Text.h"
#include "Storage/Keychain.h"
#include "Storage/PreferenceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

QHash<QUuid, bool> decodeTokenNotes(const std::optional<QByteArray> &data)
{
    QHash<QUuid, bool> notes;
    if (!data)
        return notes;
    const QJsonObject object = QJsonDocument::fromJson(*data).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QUuid id = QUuid::fromString(it.key());
        if (!id.isNull() && it.value().isBool())
            notes.insert(id, it.value().toBool());
    }
    return notes;
}

} // namespace

MCPServerStore::MCPServerStore(PreferenceStore &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_servers(decodeList(defaults.data(key))),
      m_tokensSaved(decodeTokenNotes(defaults.data(tokensSavedKey)))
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
    // A server the user just added has had no token saved by us yet.
    if (!m_tokensSaved.contains(server.id))
        noteTokenSaved(server.id, false);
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
    const bool knownWithoutToken = m_tokensSaved.value(server.id, true) == false;
    if (!Keychain::remove(server.tokenAccount()) && !knownWithoutToken)
        return false;
    QList<MCPServerConfig> servers = m_servers;
    servers.removeIf([&](const MCPServerConfig &entry) { return entry.id == server.id; });
    noteTokenSaved(server.id, std::nullopt);
    setServers(std::move(servers));
    return true;
}

bool MCPServerStore::setToken(const QString &token, const MCPServerConfig &server)
{
    const QString trimmed = Text::trimmed(token);
    const bool done = trimmed.isEmpty() ? Keychain::remove(server.tokenAccount())
                                        : Keychain::set(trimmed, server.tokenAccount());
    if (done)
        noteTokenSaved(server.id, !trimmed.isEmpty());
    emit tokenChanged(server.id);
    return done;
}

MCPServerStore::TokenState MCPServerStore::tokenState(const MCPServerConfig &server)
{
    switch (Keychain::presence(server.tokenAccount())) {
    case Keychain::Presence::stored:
        noteTokenSaved(server.id, true);
        return TokenState::stored;
    case Keychain::Presence::absent:
        noteTokenSaved(server.id, false);
        return TokenState::none;
    case Keychain::Presence::unreadable:
        return TokenState::unreadable;
    case Keychain::Presence::unavailable:
        break;
    }
    // The keyring cannot say; what was saved through this store can.
    return m_tokensSaved.value(server.id, false) ? TokenState::unreadable : TokenState::keyringUnavailable;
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

void MCPServerStore::noteTokenSaved(const QUuid &id, std::optional<bool> saved)
{
    if (saved ? m_tokensSaved.value(id, !*saved) == *saved : !m_tokensSaved.contains(id))
        return;
    if (saved)
        m_tokensSaved.insert(id, *saved);
    else
        m_tokensSaved.remove(id);
    QJsonObject notes;
    for (auto it = m_tokensSaved.cbegin(); it != m_tokensSaved.cend(); ++it)
        notes.insert(it.key().toString(QUuid::WithoutBraces).toUpper(), it.value());
    m_defaults.set(tokensSavedKey, QJsonDocument(notes).toJson(QJsonDocument::Compact));
}

void MCPServerStore::persist()
{
    QJsonArray array;
    for (const MCPServerConfig &server : m_servers)
        array.append(server.toJson());
    m_defaults.set(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}
