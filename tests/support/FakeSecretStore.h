#pragma once

#include "Platform/SecretStore.h"

#include <QHash>

// An in-memory credential store that counts how often it is asked and can
// be told to fail, for tests of the code in front of the real one.
class FakeSecretStore final : public SecretStore {
public:
    Lookup read(const QString &account) override
    {
        ++reads;
        if (unavailable)
            return {Status::unavailable, {}, QStringLiteral("the keyring is locked")};
        const auto item = items.constFind(account);
        if (item == items.constEnd())
            return {Status::notFound, {}, {}};
        return {Status::success, *item, {}};
    }
    Status find(const QString &account) override
    {
        ++finds;
        if (unavailable)
            return showsLockedItems && items.contains(account) ? Status::success : Status::unavailable;
        return items.contains(account) ? Status::success : Status::notFound;
    }
    Status write(const QString &account, const QByteArray &data) override
    {
        ++writes;
        if (unavailable || refuseWrites)
            return Status::unavailable;
        items.insert(account, data);
        return Status::success;
    }
    Status remove(const QString &account) override
    {
        ++removals;
        if (unavailable)
            return Status::unavailable;
        return items.remove(account) ? Status::success : Status::notFound;
    }

    QHash<QString, QByteArray> items;
    bool unavailable = false; // every call fails as a locked keyring would
    bool showsLockedItems = false; // while unavailable, find still sees the items
    bool refuseWrites = false; // reads work, writes are refused
    int reads = 0;
    int finds = 0;
    int writes = 0;
    int removals = 0;
};
