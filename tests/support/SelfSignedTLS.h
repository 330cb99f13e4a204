#pragma once

#include <QSslConfiguration>
#include <QString>

#include <optional>

// A server's TLS configuration with a fresh self-signed certificate for
// 127.0.0.1 (made by the openssl command, which scripts/setup installs),
// or why there is none.
struct SelfSignedTLS {
    std::optional<QSslConfiguration> server;
    QString failure;

    static SelfSignedTLS make();
};
