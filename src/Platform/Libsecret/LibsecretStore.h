#pragma once

#include "Platform/SecretStore.h"

// Secret items on the desktop's Secret Service (gnome-keyring, KWallet),
// through libsecret's synchronous calls. Items carry the attributes
// "service" (the service name) and "account". Never prompts: a locked
// keyring reads as unavailable, not as an empty one.
class LibsecretStore final : public SecretStore {
public:
    // The service name the application's items are kept under.
    static constexpr char applicationService[] = "app.ponderly.Ponderly.secrets";

    explicit LibsecretStore(QString serviceName);

    Lookup read(const QString &account) override;
    Status find(const QString &account) override;
    Status write(const QString &account, const QByteArray &data) override;
    Status remove(const QString &account) override;

private:
    QString m_serviceName;
};
