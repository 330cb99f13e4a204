#include "SelfSignedTLS.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>

SelfSignedTLS SelfSignedTLS::make()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return {std::nullopt, QStringLiteral("openssl is not installed (scripts/setup installs it)")};
    // The folder and its files are removed when directory goes out of scope, after both files have
    // been read.
    QTemporaryDir directory;
    if (!directory.isValid())
        return {std::nullopt, QStringLiteral("no temporary folder")};
    const QString keyPath = directory.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = directory.filePath(QStringLiteral("cert.pem"));
    QProcess make;
    // -nodes leaves the key unencrypted, so QSslKey reads it without a passphrase; the IP subject
    // alternative name lets a verifying client accept the certificate for 127.0.0.1.
    make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                         QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath});
    // A timeout or a non-zero exit returns openssl's error output as the failure.
    if (!make.waitForFinished(30000) || make.exitCode() != 0)
        return {std::nullopt, QString::fromLocal8Bit(make.readAllStandardError())};
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("the certificate or key could not be read")};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificateFile.readAll()));
    // The key is read as RSA in the default PEM encoding, matching the rsa:2048 request.
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    return {tls, {}};
}
