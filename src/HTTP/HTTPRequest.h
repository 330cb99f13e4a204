#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// One HTTP request as read from a loopback connection.
struct HTTPRequest {
    QString method; // first word of the request line, letter case kept
    QString path; // request target, query included, as sent
    QMap<QString, QString> headers; // name as sent -> value, both trimmed
    QByteArray body; // everything received after the header section

    // The value of the first header whose name matches `name` ignoring
    // letter case.
    std::optional<QString> header(const QString &name) const;
};
