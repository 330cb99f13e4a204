/*
 * Keeps the MCP server list as JSON in the preferences, along with two side records. One holds
 * per-server notes on whether a token was saved through this store. The other lists keychain
 * accounts whose tokens still have to be deleted. Tokens live in the keychain under each server's
 * tokenAccount(). Every list change goes through setServers(), which persists the list and emits
 * serversChanged. Pending deletions are retried at construction, before a removal and before a
 * token-state query. A removal is refused when the token could not be deleted and the server may
 * still have one.
 */
#include "Storage/MCPServerStore.h"

#include "Core/Log.h"
#include "Core/Text.h"
#include "Storage/Keychain.h"
#include "Storage/PreferenceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Missing data or anything other than a JSON array gives an empty list.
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

// Invalid JSON gives an empty object, so no notes. Keys that are not UUIDs and values that are not
// booleans are skipped.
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

// Invalid JSON gives an empty array, and entries that are not strings are dropped.
QStringList decodeAccounts(const std::optional<QByteArray> &data)
{
    QStringList accounts;
    if (!data)
        return accounts;
    for (const QJsonValue &account : QJsonDocument::fromJson(*data).array()) {
        if (account.isString())
            accounts << account.toString();
    }
    return accounts;
}

} // namespace

MCPServerStore::MCPServerStore(PreferenceStore &defaults, Keychain &keychain, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_keychain(keychain)
    , m_servers(decodeList(defaults.data(key)))
    , m_tokensSaved(decodeTokenNotes(defaults.data(tokensSavedKey)))
    , m_tokensToDelete(decodeAccounts(defaults.data(tokensToDeleteKey)))
{
    // Retries deletions left pending by an earlier run, once the keyring may answer.
    deleteLeftTokens();
}

// Returns a copy of the first server with that id.
std::optional<MCPServerConfig> MCPServerStore::find(const QUuid &id) const
{
    const auto found = std::find_if(m_servers.cbegin(), m_servers.cend(),
                                    [&id](const MCPServerConfig &server) { return server.id == id; });
    if (found == m_servers.cend())
        return std::nullopt;
    return *found;
}

// A note already recorded for this id is left as it is.
void MCPServerStore::add(const MCPServerConfig &server)
{
    // A server the user just added has had no token saved by us yet.
    if (!m_tokensSaved.contains(server.id))
        noteTokenSaved(server.id, false);
    QList<MCPServerConfig> servers = m_servers;
    servers.append(server);
    setServers(std::move(servers));
}

// An unknown id changes nothing: nothing is written and no signal is emitted.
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
    // Pending deletions are retried first, while the keyring is being asked anyway.
    deleteLeftTokens();
    // The server stays only when the delete failed and it may hold a token. With a note of false,
    // it is removed even though the delete was refused.
    if (!m_keychain.remove(server.tokenAccount()) && !mayGoWithoutItsToken(server))
        return false;
    QList<MCPServerConfig> servers = m_servers;
    servers.removeIf([&](const MCPServerConfig &entry) { return entry.id == server.id; });
    // The note goes with the server, so the id leaves the saved notes.
    noteTokenSaved(server.id, std::nullopt);
    setServers(std::move(servers));
    return true;
}

bool MCPServerStore::setToken(const QString &token, const MCPServerConfig &server)
{
    const QString trimmed = Text::trimmed(token);
    // An empty or blank token means deletion, and the note then records whether a token is now
    // held.
    const bool done = trimmed.isEmpty() ? m_keychain.remove(server.tokenAccount())
                                        : m_keychain.set(trimmed, server.tokenAccount());
    if (done)
        noteTokenSaved(server.id, !trimmed.isEmpty());
    // Emitted even when the keychain refused, so views read the state again.
    emit tokenChanged(server.id);
    return done;
}

bool MCPServerStore::mayGoWithoutItsToken(const MCPServerConfig &server)
{
    const auto note = m_tokensSaved.constFind(server.id);
    // A false note means no token was saved here, so the removal can go ahead; a true note blocks
    // it.
    if (note != m_tokensSaved.cend())
        return !*note;
    // Listed by a build that kept no notes: only the keyring knows.
    switch (m_keychain.presence(server.tokenAccount())) {
    case Keychain::Presence::stored:
    case Keychain::Presence::unreadable:
        return false;
    case Keychain::Presence::absent:
        return true;
    case Keychain::Presence::unavailable:
        break;
    }
    // Not known to have a token, so it is not kept from the user; a token it
    // may have had is deleted once the keyring answers.
    qCWarning(lcKeychain, "server removed while the keyring cannot be asked; a token it may have is deleted later");
    // The account is queued and written out, so the deletion is retried after a restart too.
    m_tokensToDelete.append(server.tokenAccount());
    persistTokensToDelete();
    return true;
}

void MCPServerStore::deleteLeftTokens()
{
    if (m_tokensToDelete.isEmpty())
        return;
    const qsizetype before = m_tokensToDelete.size();
    // removeIf keeps only the accounts whose delete failed, and the list is written again only
    // when some were removed.
    m_tokensToDelete.removeIf([this](const QString &account) { return m_keychain.remove(account); });
    if (m_tokensToDelete.size() != before)
        persistTokensToDelete();
}

void MCPServerStore::persistTokensToDelete()
{
    // An empty list removes the key instead of storing an empty array.
    if (m_tokensToDelete.isEmpty()) {
        m_defaults.remove(tokensToDeleteKey);
        return;
    }
    m_defaults.set(tokensToDeleteKey,
                   QJsonDocument(QJsonArray::fromStringList(m_tokensToDelete)).toJson(QJsonDocument::Compact));
}

MCPServerStore::TokenState MCPServerStore::tokenState(const MCPServerConfig &server)
{
    deleteLeftTokens();
    switch (m_keychain.presence(server.tokenAccount())) {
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
    // Gives nullopt both when there is no token and when the keyring cannot read it.
    return m_keychain.get(server.tokenAccount());
}

void MCPServerStore::setServers(QList<MCPServerConfig> servers)
{
    m_servers = std::move(servers);
    persist();
    emit serversChanged();
}

void MCPServerStore::noteTokenSaved(const QUuid &id, std::optional<bool> saved)
{
    // Returns early when nothing would change. For a value, value(id, !*saved) yields the opposite
    // when there is no note, so a missing note is always written: with no note and saved=false it
    // yields true, and false is inserted. For nullopt, only an existing note is removed.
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
    // The whole list is rewritten on every change.
    m_defaults.set(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}
