/*
 * Caches the secret store's answers per account behind one mutex. read() checks the cache, asks
 * the store without holding the lock, and then caches the answer. It does not cache it if a set or
 * remove for that account landed meanwhile, which a per-account change counter reveals. Failed
 * reads are never cached, and they are logged once for each run of failures. set() and remove()
 * update the cache only after the store accepts the change.
 */
#include "Storage/Keychain.h"

#include "Core/Log.h"
#include "Platform/SecretStore.h"

#include <QStringDecoder>

namespace {

std::optional<QString> decodeUtf8(const QByteArray &data)
{
    // Invalid bytes set hasError, so such data is rejected instead of being returned with
    // replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

Keychain::Keychain(SecretStore &store)
    : m_store(store)
{
}

Keychain::ReadResult Keychain::read(const QString &account)
{
    quint64 changesBefore = 0;
    {
        QMutexLocker locker(&m_lock);
        const auto cached = m_entries.constFind(account);
        if (cached != m_entries.constEnd())
            return *cached;
        // The counter is read under the same lock as the cache miss. If it reads 2 and a set makes
        // it 3 while the store is asked, the older answer is not cached.
        changesBefore = m_changes.value(account);
    }

    // The lock is not held while the store is asked.
    const SecretStore::Lookup lookup = m_store.read(account);
    ReadResult result;
    switch (lookup.status) {
    case SecretStore::Status::success:
        // A stored secret that is not valid UTF-8 is reported, and cached, as notFound.
        if (const auto text = decodeUtf8(lookup.data))
            result = {ReadStatus::found, *text};
        else
            result = {ReadStatus::notFound, {}};
        break;
    case SecretStore::Status::notFound:
        result = {ReadStatus::notFound, {}};
        break;
    case SecretStore::Status::unavailable: {
        QMutexLocker locker(&m_lock);
        // Logged only when the account first enters the failing set; the next answered read takes
        // it out again.
        if (!m_failing.contains(account)) {
            m_failing.insert(account);
            qCCritical(lcKeychain, "keychain read failed for %s: %s", qUtf8Printable(account),
                       qUtf8Printable(lookup.errorMessage));
        }
        return {ReadStatus::unavailable, {}};
    }
    }

    QMutexLocker locker(&m_lock);
    m_failing.remove(account);
    // A set or remove that landed during the read wins: its cached entry is returned in place of
    // this answer.
    if (m_changes.value(account) != changesBefore) {
        const auto newer = m_entries.constFind(account);
        if (newer != m_entries.constEnd())
            return *newer;
    }
    m_entries.insert(account, result);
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
    return m_store.find(account) == SecretStore::Status::success ? Presence::unreadable : Presence::unavailable;
}

bool Keychain::hasValue(const QString &account)
{
    {
        QMutexLocker locker(&m_lock);
        const auto cached = m_entries.constFind(account);
        if (cached != m_entries.constEnd())
            return cached->status == ReadStatus::found;
    }
    // Not cached: a failed find counts as no value.
    return m_store.find(account) == SecretStore::Status::success;
}

bool Keychain::set(const QString &value, const QString &account)
{
    // The cache changes only after the store accepts the write; on failure the old answer stays.
    if (m_store.write(account, value.toUtf8()) != SecretStore::Status::success)
        return false;
    QMutexLocker locker(&m_lock);
    m_entries.insert(account, {ReadStatus::found, value});
    // Bumping the counter makes any read still out drop its older answer.
    ++m_changes[account];
    return true;
}

bool Keychain::remove(const QString &account)
{
    // A removal the keyring refused (locked, no Secret Service) leaves the
    // item, so the cache must not claim that it is gone.
    if (m_store.remove(account) == SecretStore::Status::unavailable)
        return false;
    QMutexLocker locker(&m_lock);
    // Any status other than unavailable, notFound included, counts as removed and caches the
    // absence.
    m_entries.insert(account, {ReadStatus::notFound, {}});
    ++m_changes[account];
    return true;
}
