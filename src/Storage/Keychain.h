#pragma once

#include <QString>

#include <optional>

class SecretStore;

// The application's tokens in the desktop's credential store, one item per
// account under the service "app.ponderly.Ponderly.secrets", behind a
// process-wide cache. Safe to call from any thread. Deleting is `remove`
// (`delete` is a keyword).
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

    static ReadResult read(const QString &account);
    static Presence presence(const QString &account);
    static std::optional<QString> get(const QString &account);
    static bool hasValue(const QString &account);
    static bool set(const QString &value, const QString &account);
    // True when the item was deleted or did not exist; on false the item
    // may still be stored and the cache is left as it was.
    static bool remove(const QString &account);

    // Tests swap the store (nullptr restores the system one); the cache is
    // emptied either way.
    static void useStore(SecretStore *store);

    Keychain() = delete;
};
