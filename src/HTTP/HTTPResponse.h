#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// One HTTP response. The writer adds Content-Length and Connection itself.
struct HTTPResponse {
    int status = 200;
    QMap<QString, QString> headers; // name -> value
    QByteArray body;

    // A plain-text answer (UTF-8), as used for refusals.
    static HTTPResponse plainText(int status, const QString &text)
    {
        return HTTPResponse{
            status, {{QStringLiteral("Content-Type"), QStringLiteral("text/plain; charset=utf-8")}}, text.toUtf8()};
    }
};
