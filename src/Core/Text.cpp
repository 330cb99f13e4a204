/*
 * Trims Unicode white space, compares and hashes by NFC form, and counts or cuts text by grapheme
 * clusters. equal() and hash() both work on the NFC form, so texts that equal() accepts hash
 * alike.
 */
#include "Core/Text.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

namespace Text {

namespace {

// White space and newlines: the Unicode separators (Zs, Zl, Zp), the
// controls U+0009..U+000D and U+0085. All of them lie in the BMP.
bool isWhiteSpaceOrNewline(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85)
        return true;
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpaceOrNewline(text.at(begin)))
        ++begin;
    while (end > begin && isWhiteSpaceOrNewline(text.at(end - 1)))
        --end;
    // When nothing was trimmed, the input itself is returned rather than a slice.
    if (begin == 0 && end == text.size())
        return text;
    return text.sliced(begin, end - begin);
}

bool equal(const QString &a, const QString &b)
{
    // Identical code units skip normalizing both texts.
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

size_t hash(const QString &text, size_t seed)
{
    return qHash(text.normalized(QString::NormalizationForm_C), seed);
}

QString leadingCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    if (text.size() <= count)
        return text; // each character is at least one UTF-16 unit
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    // Each boundary ends one cluster: count 1 on an e with a combining acute followed by x finds
    // the first boundary at 2, so both units of the accented letter are kept.
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // Running out of boundaries early means fewer than count clusters, so the whole text is
        // returned.
        if (next < 0)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Boundaries are counted after the start, so an empty text gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace Text
