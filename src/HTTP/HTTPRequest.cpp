/*
 * Linear scan of the header map; among case variants of a name, the one sorting first wins.
 */
#include "HTTP/HTTPRequest.h"

std::optional<QString> HTTPRequest::header(const QString &name) const
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return std::nullopt;
}
