#include "MCP/ServerText.h"

#include "Core/Text.h"

namespace {

// Marks and embeddings that reorder the text around them: a server could
// make its name or error read backwards.
bool isBidiControl(char16_t u)
{
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

} // namespace

QString ServerText::printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r')
            result.append(QLatin1Char(' '));
        else if (u >= 0x20 && (u < 0x7F || u > 0x9F) && !isBidiControl(u))
            result.append(c);
    }
    return result;
}

QString ServerText::shown(const QString &text, qsizetype most)
{
    // Only the start of a text of megabytes is looked at: what is cut off
    // needs no cleaning, and a few control characters more may go first.
    const qsizetype lookedAt = most * 4 + 64;
    QString cleaned = printable(text.size() > lookedAt ? text.left(lookedAt) : text).simplified();
    if (cleaned.size() > most)
        cleaned = Text::leadingCharacters(cleaned, most - 1) + QStringLiteral("\u2026");
    return cleaned;
}
