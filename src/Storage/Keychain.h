#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <optional>

class SecretStore;

// The application's tokens in the desktop's credential store, one item per
// account, behind a cache of the store's answers. Safe to call from any
// thread. Deleting is `remove` (`delete` is a keyword).
//
// `get` and `hasValue` cannot tell an empty store from one that could not
// be read (a locked keyring, no Secret Service); a caller that would create
// a value when none exists asks `read` instead, so that it never replaces a
// value it merely failed to read. Only the store's answers are cached: a
// read that failed is asked again next time, so an unlock is seen at once.
class Keychain {
public:
    enum class ReadStatus { found, notFound, unavailable };
    struct ReadResult {
        ReadStatus status = ReadStatus::notFound;
        QString value; // when found
    };
    // What the store can say of an account right now.
    enum class Presence {
        stored, // a value that reads
        absent, // the store answered: nothing under the account
        unreadable, // an item exists, but its secret cannot be read now (locked)
        unavailable, // the store cannot answer (locked keyring, no Secret Service)
    };

    // Over `store`, which must outlive it; the cache starts empty.
    explicit Keychain(SecretStore &store);
    Keychain(const Keychain &) = delete;
    Keychain &operator=(const Keychain &) = delete;

    ReadResult read(const QString &account);
    Presence presence(const QString &account);
    std::optional<QString> get(const QString &account);
    bool hasValue(const QString &account);
    bool set(const QString &value, const QString &account);
    // True when the item was deleted or did not exist; on false the item
    // may still be stored and the cache is left as it was.
    bool remove(const QString &account);

private:
    SecretStore &m_store;
    QMutex m_lock;
    // A cached answer of the store: a value or a known absence. A failed
    // read is never cached; it is logged once until the account reads again.
    QHash<QString, ReadResult> m_entries;
    QSet<QString> m_failing;
    // Successful sets and every remove, per account: a read that was out
    // while one landed has an older answer than the cache.
    QHash<QString, quint64> m_changes;
};
