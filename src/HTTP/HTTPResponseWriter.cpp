#include "HTTP/HTTPResponseWriter.h"

namespace HTTPResponseWriter {

QString reason(int status)
{
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 202:
        return QStringLiteral("Accepted");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 413:
        return QStringLiteral("Payload Too Large");
    default:
        return QStringLiteral("Error");
    }
}

QByteArray head(const HTTPResponse &response)
{
    QMap<QString, QString> headers = response.headers;
    headers.insert(QStringLiteral("Content-Length"), QString::number(response.body.size()));
    headers.insert(QStringLiteral("Connection"), QStringLiteral("close"));

    QByteArray bytes =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status).toUtf8() + "\r\n";
    // QMap orders names by UTF-16 code unit, which for header names (ASCII)
    // is the order of Unicode scalar values: upper case before lower case.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        bytes += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
    bytes += "\r\n";
    return bytes;
}

QByteArray serialize(const HTTPResponse &response)
{
    return head(response) + response.body;
}

} // namespace HTTPResponseWriter
