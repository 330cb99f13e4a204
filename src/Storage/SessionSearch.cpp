#include "Storage/SessionSearch.h"

#include "Storage/StoredText.h"

#include <sqlite3.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace SessionSearch {

namespace {

bool isLetterOrNumber(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// One per thread, made once: making a character break iterator loads its
// rules, which cost more than the rest of building a query.
icu::BreakIterator *characterBreaks()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return iterator.get();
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
    icu::BreakIterator *characters = characterBreaks();
    if (!characters)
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

int characterCount(const QString &text)
{
    const icu::UnicodeString unicode = toUnicode(text);
    icu::BreakIterator *characters = characterBreaks();
    if (!characters)
        return int(text.size());
    characters->setText(unicode);
    int count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

// The index's own tokenizer (unicode61, before stemming, which the match
// applies to each quoted term), reached through a private in-memory
// connection of the calling thread. Folding and splitting as the index
// does is the only way a transcript is always found by its own text: ICU's
// case mapping and word rules follow newer Unicode than SQLite's tables.
class IndexTokenizer {
public:
    static IndexTokenizer &forThisThread()
    {
        thread_local IndexTokenizer tokenizer;
        return tokenizer;
    }

    ~IndexTokenizer()
    {
        if (m_instance)
            m_api.xDelete(m_instance);
        sqlite3_close(m_db);
    }

    bool isAvailable() const { return m_instance != nullptr; }

    QStringList tokens(const QString &text) const
    {
        QStringList tokens;
        const QByteArray utf8 = text.toUtf8();
        m_api.xTokenize(m_instance, &tokens, FTS5_TOKENIZE_QUERY, utf8.constData(), int(utf8.size()),
                        [](void *context, int, const char *token, int size, int, int) {
                            static_cast<QStringList *>(context)->append(StoredText::fromUtf8(token, size));
                            return SQLITE_OK;
                        });
        return tokens;
    }

private:
    IndexTokenizer()
    {
        if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return;
        fts5_api *api = nullptr;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
            sqlite3_step(statement);
        }
        sqlite3_finalize(statement);
        void *userData = nullptr;
        if (!api || api->xFindTokenizer(api, "unicode61", &userData, &m_api) != SQLITE_OK)
            return;
        if (m_api.xCreate(userData, nullptr, 0, &m_instance) != SQLITE_OK)
            m_instance = nullptr;
    }

    sqlite3 *m_db = nullptr;
    fts5_tokenizer m_api{};
    Fts5Tokenizer *m_instance = nullptr;
};

QList<Term> indexTerms(const QString &text)
{
    const IndexTokenizer &tokenizer = IndexTokenizer::forThisThread();
    if (!tokenizer.isAvailable()) {
        icu::UnicodeString lowered = toUnicode(text);
        lowered.toLower(icu::Locale::getRoot());
        return splitIntoTerms(lowered);
    }
    QList<Term> terms;
    for (const QString &token : tokenizer.tokens(text))
        terms << Term{token, characterCount(token)};
    return terms;
}

} // namespace

const QSet<QString> &stopWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char *word :
             {"the",   "a",     "an",   "and", "or",   "but",   "if",    "then",  "than",   "that", "this",
              "these", "those", "is",   "was", "are",  "were",  "be",    "been",  "being",  "am",   "i",
              "me",    "my",    "we",   "us",  "our",  "you",   "your",  "it",    "its",    "of",   "to",
              "in",    "on",    "at",   "for", "with", "about", "from",  "by",    "as",     "so",   "do",
              "does",  "did",   "have", "has", "had",  "can",   "could", "would", "should", "will", "just",
              "like",  "what",  "how",  "why", "when", "where", "who"})
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

std::optional<QString> ftsQuery(const QString &text)
{
    QStringList kept;
    QSet<QString> seen;
    for (const Term &term : indexTerms(text)) {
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
