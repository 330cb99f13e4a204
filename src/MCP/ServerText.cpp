#include "MCP/ServerText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textPresentation = 0xFE0E;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t combiningKeycap = 0x20E3;
constexpr char32_t replacementCharacter = 0xFFFD;

// Marks and embeddings that reorder the text around them: a server could
// make its name or error read backwards.
bool isBidiControl(char32_t u)
{
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

// Characters a font draws as nothing (Unicode's default-ignorable ones) and
// the other format characters: "zw", U+200B, "tool" reads "zwtool", and tag
// characters carry a text no reader sees.
bool isInvisible(char32_t u)
{
    if (u == 0x00AD || u == 0x034F || (u >= 0x115F && u <= 0x1160) || (u >= 0x17B4 && u <= 0x17B5)
        || (u >= 0x180B && u <= 0x180F) || (u >= 0x200B && u <= 0x200F) || (u >= 0x2060 && u <= 0x206F) || u == 0x3164
        || (u >= 0xFE00 && u <= 0xFE0F) || u == 0xFEFF || u == 0xFFA0 || (u >= 0xFFF0 && u <= 0xFFF8)
        || (u >= 0x1BCA0 && u <= 0x1BCA3) || (u >= 0x1D173 && u <= 0x1D17A) || (u >= 0xE0000 && u <= 0xE0FFF))
        return true;
    return QChar::category(u) == QChar::Other_Format;
}

bool isPictograph(char32_t u)
{
    return QChar::category(u) == QChar::Symbol_Other || (u >= 0x1F3FB && u <= 0x1F3FF);
}

// A joiner or presentation selector that is part of an emoji sequence
// shows as the one picture it makes; elsewhere it shows as nothing.
bool belongsToEmoji(char32_t u, char32_t before, char32_t after)
{
    if (u == zeroWidthJoiner)
        return (isPictograph(before) || before == emojiPresentation) && isPictograph(after);
    if (u == emojiPresentation || u == textPresentation)
        return isPictograph(before)
               || (after == combiningKeycap
                   && ((before >= u'0' && before <= u'9') || before == u'#' || before == u'*'));
    return false;
}

// The code points of `text`, a lone surrogate as the replacement character.
QList<char32_t> codePoints(const QString &text)
{
    QList<char32_t> points;
    points.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.append(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            points.append(c.isSurrogate() ? replacementCharacter : char32_t(c.unicode()));
        }
    }
    return points;
}

// The whole user-perceived characters of `text` that fit in `units`
// UTF-16 units: a cut never splits a surrogate pair or a letter from its
// accents.
QString wholeCharactersWithin(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype next = finder.toNextBoundary(); next >= 0 && next <= units; next = finder.toNextBoundary())
        end = next;
    return text.left(end);
}

} // namespace

QString ServerText::printable(const QString &text)
{
    const QList<char32_t> points = codePoints(text);
    QString result;
    result.reserve(text.size());
    char32_t kept = 0; // the last code point kept
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t u = points[i];
        if (u == u'\t' || u == u'\n' || u == u'\r') {
            result.append(QLatin1Char(' '));
            kept = u' ';
            continue;
        }
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || isBidiControl(u))
            continue;
        if (isInvisible(u) && !belongsToEmoji(u, kept, i + 1 < points.size() ? points[i + 1] : 0))
            continue;
        result.append(QChar::fromUcs4(u));
        kept = u;
    }
    return result;
}

QString ServerText::shown(const QString &text, qsizetype most)
{
    // Only the start of a text of megabytes is looked at: what is cut off
    // needs no cleaning, and a few control characters more may go first.
    // The last character of that start may go on past it, so it goes too.
    const qsizetype lookedAt = most * 4 + 64;
    const bool cutShort = text.size() > lookedAt;
    const QString start = cutShort ? wholeCharactersWithin(text.left(lookedAt), lookedAt - 1) : text;
    QString cleaned = printable(start).simplified();
    if (cutShort || cleaned.size() > most)
        cleaned = wholeCharactersWithin(cleaned, most - 1) + QStringLiteral("\u2026");
    return cleaned;
}
