/*
 * Tests the free-text search over saved sessions at two levels. The first level is the pure
 * translation of typed text into a full-text match expression. The second is ranked queries
 * against a real database in a temporary folder. The fixture opens a fresh database for each test
 * and seeds 24 filler sessions before the test stores its own records. Its helpers store a record
 * and reduce a search to its ids in rank order, so expectations compare ordered id lists. The
 * cases check ranking by column, stemming and folding, the excerpt's shape, limits combined with
 * an exclusion, and that arbitrary input never makes the query fail.
 */
#include "RecordFixtures.h"
#include "Storage/SessionDatabase.h"
#include "Storage/SessionSearch.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace RecordFixtures;

namespace {

// Builds the expected expression: each term is wrapped in double quotes and the terms are joined
// with " OR ". For example {say, budget} gives "say" OR "budget".
QString quoted(const QStringList &terms)
{
    QStringList parts;
    for (const QString &term : terms)
        parts << QLatin1Char('"') + term + QLatin1Char('"');
    return parts.join(QStringLiteral(" OR "));
}

// A nullopt expectation means no term survived, so there is no expression to run. In the budget
// case "budget" appears twice but is kept once, at its first position. "Q3" and "I" fall under the
// two-letter cut, and the remaining dropped words are stop words. In the numbers case "2024" stays
// while "42" has only two characters.
TEST(FtsQuery, BuildsQuotedDistinctTermsInTextOrder)
{
    // Thirty distinct terms, of which the expression must keep only the first 24, in order.
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << QStringLiteral("term%1").arg(i);

    struct Case {
        const char *name;
        QString text;
        std::optional<QString> expression;
    };
    const QList<Case> cases = {
        {"empty", QString(), std::nullopt},
        {"punctuation only", QStringLiteral("?! -- ..."), std::nullopt},
        {"stop words in any case", QStringLiteral("The the THE"), std::nullopt},
        {"one- and two-letter words", QStringLiteral("a to in of"), std::nullopt},
        {"stop words, repeats, short terms and hyphens",
         QStringLiteral("What did I say about the budget, budget-review and Q3?"),
         quoted({QStringLiteral("say"), QStringLiteral("budget"), QStringLiteral("review")})},
        {"apostrophes split", QStringLiteral("don't"), quoted({QStringLiteral("don")})},
        {"numbers are terms", QStringLiteral("2024 42"), quoted({QStringLiteral("2024")})},
        {"upper case is lowered", QStringLiteral("ZEBRA Straße"),
         quoted({QStringLiteral("zebra"), QStringLiteral("straße")})},
        {"accents are folded away as the index does", QStringLiteral("e\u0301te\u0301 xy\u0301"),
         quoted({QStringLiteral("ete")})},
        {"characters, not code units, are counted",
         QStringLiteral("\u1100\u1161\u1100\u1161 \u1100\u1161\u1100\u1161\u1100\u1161"), // the first has two
         quoted({QStringLiteral("\u1100\u1161\u1100\u1161\u1100\u1161")})},
        {"at most 24 terms", thirty.join(QLatin1Char(' ')), quoted(thirty.mid(0, 24))},
        // Even after a prepended letter, with which ICU joins it into one character.
        {"a quote separates terms", QStringLiteral("\u0D4E\"abc"), quoted({QStringLiteral("abc")})},
    };
    for (const Case &c : cases) {
        // Names the failing case in the gtest output, since all cases share one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionSearch::ftsQuery(c.text), c.expression);
    }
    // Pins the size of the stop-word list, so adding or removing a stop word fails here until this
    // count is updated.
    EXPECT_EQ(SessionSearch::stopWords().size(), 62);
}

class SessionSearchTest : public ::testing::Test {
protected:
    // m_folder is constructed before SetUp, so each test gets a database file of its own that no
    // other test sees.
    void SetUp() override
    {
        auto opened = SessionDatabase::open(m_folder.filePath(QStringLiteral("sessions.sqlite")));
        ASSERT_TRUE(opened.ok());
        m_database = std::move(opened).value();
        // Filler gives BM25's inverse document frequency something to weigh.
        QList<SessionRecord> filler;
        // The filler words never overlap the test terms, so filler rows affect only the weighting
        // and never appear as hits. Each expectation of an exact hit list relies on this.
        for (int i = 0; i < 24; ++i) {
            filler << session(i, {QStringLiteral("ordinary talk about groceries number %1").arg(i),
                                  QStringLiteral("and the weather outside today")});
        }
        ASSERT_TRUE(m_database->save(filler).ok());
    }

    // Uses EXPECT rather than ASSERT, so a failed save is reported but the test goes on. The same
    // record is returned, which lets a test declare and store it in one expression.
    SessionRecord stored(SessionRecord record)
    {
        EXPECT_TRUE(m_database->save(record).ok());
        return record;
    }

    // A failed search is reported with the database's error description and yields an empty list.
    // A test comparing ids therefore also fails visibly, instead of reading stale values.
    QList<QUuid> ids(const QString &query, int limit, std::optional<QUuid> excluding = std::nullopt)
    {
        auto found = m_database->search(query, limit, excluding);
        EXPECT_TRUE(found.ok()) << qPrintable(found.ok() ? QString() : found.error().description());
        QList<QUuid> result;
        if (found.ok()) {
            for (const auto &hit : found.value())
                result << hit.id;
        }
        return result;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<SessionDatabase> m_database;
};

TEST_F(SessionSearchTest, SummaryMatchOutranksTranscriptAndResponseMatches)
{
    // Each of the three sessions mentions the term in one column only: the transcript, the summary
    // or a response.
    const SessionRecord inTranscript = stored(session(100, {QStringLiteral("the telescope arrived")}));
    SessionRecord inSummary = session(101, {QStringLiteral("something else entirely")});
    inSummary.summary = QStringLiteral("telescope plans");
    inSummary = stored(inSummary);
    SessionRecord inResponse = session(102, {QStringLiteral("yet another thing")});
    inResponse.responses = {response(EscalationKind::full, QStringLiteral("about the telescope"), 103)};
    inResponse = stored(inResponse);

    // The capitalised query also checks that query terms are lowered before matching.
    auto found = m_database->search(QStringLiteral("Telescope"), 10);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 3);
    EXPECT_EQ(found.value()[0].id, inSummary.id);
    EXPECT_EQ(found.value()[1].id, inResponse.id);
    EXPECT_EQ(found.value()[2].id, inTranscript.id);
    // Strictly greater scores show that the order comes from column weighting and not from ties
    // broken by insertion order.
    EXPECT_GT(found.value()[0].score, found.value()[1].score);
    EXPECT_GT(found.value()[1].score, found.value()[2].score);
    // The excerpt always comes from the transcript column.
    EXPECT_EQ(found.value()[0].excerpt, QStringLiteral("something else entirely"));
}

TEST_F(SessionSearchTest, TermsAreStemmedAndFoldedLikeTheIndex)
{
    // Each stored word differs from its query by plural, accent or case. Exactly one hit per query
    // shows both that the match happens and that no filler or sibling session is caught.
    const SessionRecord zebra = stored(session(100, {QStringLiteral("a zebra crossed")}));
    const SessionRecord cafe = stored(session(101, {QStringLiteral("we met at the Café")}));
    const SessionRecord budget = stored(session(102, {QStringLiteral("BUDGET planning")}));

    struct Case {
        QString query;
        QUuid expected;
    };
    for (const Case &c : {Case{QStringLiteral("zebras"), zebra.id}, Case{QStringLiteral("cafe"), cafe.id},
                          Case{QStringLiteral("budgets"), budget.id}}) {
        SCOPED_TRACE(qPrintable(c.query));
        EXPECT_EQ(ids(c.query, 5), QList<QUuid>({c.expected}));
    }
}

// Whatever ICU's case mapping and word rules say about scripts and signs
// newer than the index's tables, a transcript is found by its own text.
TEST_F(SessionSearchTest, EveryTranscriptIsFoundBySearchingForItsOwnText)
{
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"Cherokee capitals", QString::fromUtf16(u"\u13E3\u13B3\u13A9 \u13A6\u13EC\u13C2\u13AF\u13CD\u13D7")},
        {"Georgian capitals", QString::fromUtf16(u"\u1CA5\u1C90\u1CA0\u1C97\u1CA3\u1C9A\u1C98 \u1C9D\u1C94\u1CA1")},
        {"Osage capitals",
         QString::fromUtf16(u"\U000104B0\U000104BB\U000104BC\U000104B7 \U000104C0\U000104C1\U000104C2")},
        {"Adlam capitals",
         QString::fromUtf16(u"\U0001E900\U0001E901\U0001E902\U0001E903 \U0001E910\U0001E911\U0001E912")},
        {"newer punctuation inside a word", QString::fromUtf16(u"glimmer\u2E55shadow")},
        {"a private-use character inside a word", QString::fromUtf16(u"lantern\uE000keeper")},
        {"mixed", QString::fromUtf16(u"Quarterly \u1C90\u1C91\u1C92 review\u2E55notes \U000104B0\U000104B1\U000104B2")},
    };
    // Each case's session starts at its own index from 200 up, clear of the filler's 0 to 23. The
    // limit of 50 exceeds the 24 filler plus 7 case sessions, so no other row can push the
    // expected one out. On failure the message prints the built expression, or "none" when
    // ftsQuery gave nullopt.
    int at = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SessionRecord record = stored(session(at++, {c.text}));
        EXPECT_TRUE(ids(c.text, 50).contains(record.id))
            << qPrintable(SessionSearch::ftsQuery(c.text).value_or("none"));
    }
}

TEST_F(SessionSearchTest, ExcerptIsTheMarkedUpFreeSnippetOfTheTranscript)
{
    // Sixty single-token words with the match at index 40, so the snippet has text to cut on both
    // sides of it.
    QStringList words;
    for (int i = 0; i < 60; ++i)
        words << QStringLiteral("w%1").arg(i);
    words[40] = QStringLiteral("needle");
    const SessionRecord record = stored(session(100, {words.join(QLatin1Char(' '))}));

    auto found = m_database->search(QStringLiteral("needle"), 1);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1);
    const QString excerpt = found.value()[0].excerpt;
    // Spaces on both sides of the word show it was returned without highlight markers. The
    // ellipses at both ends show that text was cut before and after it.
    EXPECT_TRUE(excerpt.contains(QStringLiteral(" needle "))) << qPrintable(excerpt);
    EXPECT_TRUE(excerpt.startsWith(QStringLiteral("…")) && excerpt.endsWith(QStringLiteral("…")))
        << qPrintable(excerpt);
    EXPECT_LE(excerpt.split(QLatin1Char(' ')).size(), 24);
    EXPECT_EQ(found.value()[0].id, record.id);
}

TEST_F(SessionSearchTest, LimitAndExclusion)
{
    QList<SessionRecord> matches;
    // The summaries repeat the word 4, 3, 2 and 1 times, which ranks the records 0 to 3 in that
    // order.
    for (int i = 0; i < 4; ++i) {
        SessionRecord record = session(200 + i, {QStringLiteral("kangaroo")});
        // More mentions rank higher: the first is the best match.
        record.summary = QStringList(4 - i, QStringLiteral("kangaroo")).join(QLatin1Char(' '));
        matches << stored(record);
    }
    const QUuid best = matches[0].id;

    EXPECT_EQ(ids(QStringLiteral("kangaroo"), 2), QList<QUuid>({matches[0].id, matches[1].id}));
    // With best excluded, a limit of 2 still yields two hits, records 1 and 2. So the exclusion is
    // applied before the limit and does not use up a slot.
    EXPECT_EQ(ids(QStringLiteral("kangaroo"), 2, best), QList<QUuid>({matches[1].id, matches[2].id}));
    EXPECT_EQ(ids(QStringLiteral("kangaroo"), 10, best).size(), 3);
    // The spare row for the exclusion must not overflow the largest limit.
    EXPECT_EQ(ids(QStringLiteral("kangaroo"), std::numeric_limits<int>::max(), best).size(), 3);
    // A limit of zero or below still returns exactly one row, the best match.
    for (int limit : {0, -5}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(ids(QStringLiteral("kangaroo"), limit), QList<QUuid>({best}));
    }
    // All three words are stop words, so the query has no terms. The result must be an empty list
    // rather than an error.
    EXPECT_TRUE(ids(QStringLiteral("the of and"), 5).isEmpty());
}

// Whatever the user types, the match expression stays valid FTS5.
TEST_F(SessionSearchTest, HostileInputNeverFailsTheQuery)
{
    // The stored text mixes a quote into a word, like the first query below.
    stored(session(100, {QStringLiteral("\u0D4E\"ab quoted")}));
    for (const QString &query :
         {QStringLiteral("\u0D4E\"ab"), QStringLiteral("transcript: NEAR(a b) OR \"x"),
          QStringLiteral("session_id:* AND -- ; DROP TABLE sessions"), QStringLiteral("\"\"\"\" ^start* {col}")}) {
        SCOPED_TRACE(qPrintable(query));
        // Each query carries FTS5 operators, column filters, stray quotes or SQL fragments. All
        // must be turned into a valid expression, so the search succeeds whether or not it finds
        // anything.
        auto found = m_database->search(query, 5);
        EXPECT_TRUE(found.ok()) << qPrintable(found.ok() ? QString() : found.error().description());
    }
    // The session stays findable by its plain word after the hostile queries, which shows that
    // none of them altered the index.
    EXPECT_EQ(ids(QStringLiteral("quoted"), 5).size(), 1);
}

} // namespace
