#include "Storage/SessionSearch.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace SessionSearch {

namespace {

bool isLetterOrNumber(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

struct Term {
    QString text;
    int characters = 0;
};

// Terms are runs of user-perceived characters that start with a letter or
// a number; everything else separates them.
QList<Term> splitIntoTerms(const icu::UnicodeString &text)
{
    QList<Term> terms;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return terms;
    characters->setText(text);

    Term current;
    auto finish = [&] {
        if (current.characters > 0)
            terms << current;
        current = Term();
    };
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        if (isLetterOrNumber(text.char32At(start))) {
            current.text += fromUnicode(text.tempSubStringBetween(start, end));
            ++current.characters;
        } else {
            finish();
        }
    }
    finish();
    return terms;
}

} // namespace

const QSet<QString> &stopWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char *word :
             {"the",  "a",    "an",   "and",  "or",    "but",    "if",    "then",  "than",   "that",  "this",
              "these", "those", "is",  "was",  "are",   "were",   "be",    "been",  "being",  "am",    "i",
              "me",   "my",   "we",   "us",   "our",   "you",    "your",  "it",    "its",    "of",    "to",
              "in",   "on",   "at",   "for",  "with",  "about",  "from",  "by",    "as",     "so",    "do",
              "does", "did",  "have", "has",  "had",   "can",    "could", "would", "should", "will",  "just",
              "like", "what", "how",  "why",  "when",  "where",  "who"})
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

std::optional<QString> ftsQuery(const QString &text)
{
    icu::UnicodeString lowered = toUnicode(text);
    lowered.toLower(icu::Locale::getRoot());

    QStringList kept;
    QSet<QString> seen;
    for (const Term &term : splitIntoTerms(lowered)) {
        if (term.characters < minimumTermLength || stopWords().contains(term.text) || seen.contains(term.text))
            continue;
        seen.insert(term.text);
        kept << term.text;
        if (kept.size() == maximumTerms)
            break;
    }
    if (kept.isEmpty())
        return std::nullopt;

    for (QString &term : kept) {
        // A grapheme cluster can carry a quote after a prepended letter;
        // FTS5 reads a doubled quote inside a phrase as the quote itself.
        term.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        term = QLatin1Char('"') + term + QLatin1Char('"');
    }
    return kept.join(QStringLiteral(" OR "));
}

} // namespace SessionSearch
