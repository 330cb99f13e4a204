#include "Storage/Keychain.h"

#include "Core/Log.h"
#include "Platform/SecretStore.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>

#include <optional>

namespace {

// A cached answer of the store: a value or a known absence. A failed read
// is never cached; it is logged once until the account reads again.
struct CacheState {
    QMutex lock;
    QHash<QString, Keychain::ReadResult> entries;
    QSet<QString> failing;
    // Successful sets and every remove, per account: a read that was out
    // while one landed has an older answer than the cache.
    QHash<QString, quint64> changes;
    SecretStore *store = nullptr;
};

CacheState &state()
{
    static CacheState cache;
    return cache;
}

SecretStore &currentStore()
{
    QMutexLocker locker(&state().lock);
    return state().store ? *state().store : SecretStore::system();
}

std::optional<QString> decodeUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

Keychain::ReadResult Keychain::read(const QString &account)
{
    quint64 changesBefore = 0;
    {
        QMutexLocker locker(&state().lock);
        const auto cached = state().entries.constFind(account);
        if (cached != state().entries.constEnd())
            return *cached;
        changesBefore = state().changes.value(account);
    }

    // The lock is not held while the store is asked.
    const SecretStore::Lookup lookup = currentStore().read(account);
    ReadResult result;
    switch (lookup.status) {
    case SecretStore::Status::success:
        if (const auto text = decodeUtf8(lookup.data))
            result = {ReadStatus::found, *text};
        else
            result = {ReadStatus::notFound, {}};
        break;
    case SecretStore::Status::notFound:
        result = {ReadStatus::notFound, {}};
        break;
    case SecretStore::Status::unavailable: {
        QMutexLocker locker(&state().lock);
        if (!state().failing.contains(account)) {
            state().failing.insert(account);
            qCCritical(lcKeychain, "keychain read failed for %s: %s", qUtf8Printable(account),
                       qUtf8Printable(lookup.errorMessage));
        }
        return {ReadStatus::unavailable, {}};
    }
    }

    QMutexLocker locker(&state().lock);
    state().failing.remove(account);
    if (state().changes.value(account) != changesBefore) {
        const auto newer = state().entries.constFind(account);
        if (newer != state().entries.constEnd())
            return *newer;
    }
    state().entries.insert(account, result);
    return result;
}

std::optional<QString> Keychain::get(const QString &account)
{
    const ReadResult result = read(account);
    if (result.status != ReadStatus::found)
        return std::nullopt;
    return result.value;
}

Keychain::Presence Keychain::presence(const QString &account)
{
    switch (read(account).status) {
    case ReadStatus::found:
        return Presence::stored;
    case ReadStatus::notFound:
        return Presence::absent;
    case ReadStatus::unavailable:
        break;
    }
    // A locked keyring may still show that the item exists.
    return currentStore().find(account) == SecretStore::Status::success ? Presence::unreadable : Presence::unavailable;
}

bool Keychain::hasValue(const QString &account)
{
    {
        QMutexLocker locker(&state().lock);
        const auto cached = state().entries.constFind(account);
        if (cached != state().entries.constEnd())
            return cached->status == ReadStatus::found;
    }
    return currentStore().find(account) == SecretStore::Status::success;
}

bool Keychain::set(const QString &value, const QString &account)
{
    if (currentStore().write(account, value.toUtf8()) != SecretStore::Status::success)
        return false;
    QMutexLocker locker(&state().lock);
    state().entries.insert(account, {ReadStatus::found, value});
    ++state().changes[account];
    return true;
}

bool Keychain::remove(const QString &account)
{
    // A removal the keyring refused (locked, no Secret Service) leaves the
    // item, so the cache must not claim that it is gone.
    if (currentStore().remove(account) == SecretStore::Status::unavailable)
        return false;
    QMutexLocker locker(&state().lock);
    state().entries.insert(account, {ReadStatus::notFound, {}});
    ++state().changes[account];
    return true;
}

void Keychain::useStore(SecretStore *store)
{
    QMutexLocker locker(&state().lock);
    state().store = store;
    state().entries.clear();
    state().changes.clear();
    state().failing.clear();
}
