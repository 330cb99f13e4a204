#pragma once

#include "Models/MCPServerConfig.h"

#include <QHash>
#include <QStringList>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class Keychain;
class PreferenceStore;

// The configured remote tool servers, in the user's order, kept as one JSON
// array (binary data) under "mcpServers" in the preferences store; each
// server's bearer token lives only in the credential store (`keychain`),
// under MCPServerConfig::tokenAccount(). After every change of `servers`
// the stored array equals the list. Ids are not checked for uniqueness;
// every operation acts on ids. Whether each server has a token is noted
// under "mcpServerTokensSaved" too, so that a server known to have none can
// be deleted while the keyring cannot be asked. Main thread only.
class MCPServerStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<MCPServerConfig> servers READ servers NOTIFY serversChanged)

public:
    static inline const QString key = QStringLiteral("mcpServers");
    // A JSON object: server id → whether Ponderly saved a token for it.
    static inline const QString tokensSavedKey = QStringLiteral("mcpServersTokensSaved");
    // A JSON array of the token accounts of servers deleted while the
    // keyring could not be asked and that may have had a token; each is
    // deleted once the keyring answers (at the next launch, token check or
    // removal).
    static inline const QString tokensToDeleteKey = QStringLiteral("mcpServersTokensToDelete");

    // What can be said of a server's token now.
    enum class TokenState {
        none, // the keyring holds none
        stored, // stored and readable
        unreadable, // saved, but the keyring cannot read it now (locked)
        keyringUnavailable, // the keyring cannot answer at all
    };

    // Reads the stored list. An entry that does not decode is left out and
    // the others are kept; a value that is not a JSON array of objects gives
    // an empty list. The stored value stays as it is until the next change.
    // The tokens are kept in `keychain`, which must outlive the store.
    MCPServerStore(PreferenceStore &defaults, Keychain &keychain, QObject *parent = nullptr);

    QList<MCPServerConfig> servers() const { return m_servers; }
    // The first entry with the id, as update() picks it, or none.
    std::optional<MCPServerConfig> find(const QUuid &id) const;

    // Appends and stores.
    void add(const MCPServerConfig &server);
    // Replaces the first entry with the same id and stores; an unknown id
    // changes and writes nothing.
    void update(const MCPServerConfig &server);
    // Deletes the server's token, then every entry with its id, then stores
    // (also when no entry had the id). (`delete` is a keyword.) False when
    // the keyring may have kept a token: the list is then left as it was,
    // so that the token is not left behind without its server. A server
    // not known to have a token goes whatever the keyring says: one noted
    // without a token, or one listed before notes were kept that the keyring
    // shows no item for (or cannot be asked about; its token is then
    // deleted later).
    bool remove(const MCPServerConfig &server);

    // Trims white space and line breaks; stores a non-empty token, deletes
    // the account for an empty one; then emits tokenChanged. The list and
    // the preferences are not touched. False when the keyring refused.
    bool setToken(const QString &token, const MCPServerConfig &server);
    // The stored token exactly as stored, or nothing.
    std::optional<QString> token(const MCPServerConfig &server) const;
    // Asks the keyring again each time it could not answer before.
    TokenState tokenState(const MCPServerConfig &server);

signals:
    void serversChanged();
    // After setToken, so that views showing whether a token exists refresh.
    void tokenChanged(const QUuid &serverID);

private:
    void setServers(QList<MCPServerConfig> servers);
    void persist();
    // Notes whether the server has a token; none forgets the note.
    void noteTokenSaved(const QUuid &id, std::optional<bool> saved);
    // Whether the server may be deleted though its token could not be.
    bool mayGoWithoutItsToken(const MCPServerConfig &server);
    void deleteLeftTokens();
    void persistTokensToDelete();

    PreferenceStore &m_defaults;
    Keychain &m_keychain;
    QList<MCPServerConfig> m_servers;
    // Servers without a note (kept before notes were) may have a token.
    QHash<QUuid, bool> m_tokensSaved;
    QStringList m_tokensToDelete;
};
