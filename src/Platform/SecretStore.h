#pragma once

#include <QByteArray>
#include <QString>

// The per-user credential store: secret items kept under one service name,
// one item per account name.
class SecretStore {
public:
    enum class Status {
        success,
        notFound, // the store answered and holds no item for the account
        unavailable, // the store could not be asked or could not read the item
    };

    struct Lookup {
        Status status = Status::unavailable;
        QByteArray data; // the item's secret, when found
        QString errorMessage; // why, when unavailable
    };

    virtual ~SecretStore() = default;

    // The item's secret.
    virtual Lookup read(const QString &account) = 0;
    // Whether an item exists, without reading its secret.
    virtual Status find(const QString &account) = 0;
    // Replaces the item's secret as a whole, or leaves the old item in place.
    virtual Status write(const QString &account, const QByteArray &data) = 0;
    virtual Status remove(const QString &account) = 0;
};
