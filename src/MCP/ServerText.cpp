#include "MCP/ServerText.h"

QString ServerText::printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r')
            result.append(QLatin1Char(' '));
        else if (u >= 0x20 && (u < 0x7F || u > 0x9F))
            result.append(c);
    }
    return result;
}
