// What a server wrote, cleaned before it is shown: nothing in it can
// reorder, colour or break the text around it.

#include "MCP/ServerText.h"

#include "support/QtPrinters.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace {

TEST(ServerText, RemovesControlAndBidirectionalFormattingCharacters)
{
    // Each row pairs raw server text with what shown must produce. Controls and invisible
    // formatting characters are dropped, while right-to-left letters, accents, and the joiners and
    // selectors that hold an emoji sequence together are kept.
    const struct {
        const char *what;
        QString text;
        QString shown;
    } cases[] = {
        {"an escape sequence and a bell", QStringLiteral("a\u001b[31mb\u0007"), QStringLiteral("a[31mb")},
        {"NUL, DEL and a C1 control", QStringLiteral("a\u0000b\u007fc\u009bd"), QStringLiteral("abcd")},
        {"tabs and line breaks", QStringLiteral("a\tb\r\nc"), QStringLiteral("a b c")},
        {"right-to-left override", QStringLiteral("tool\u202Egnp.exe"), QStringLiteral("toolgnp.exe")},
        {"embeddings and their end", QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd"), QStringLiteral("abcd")},
        {"isolates", QStringLiteral("\u2066a\u2067b\u2068c\u2069"), QStringLiteral("abc")},
        {"marks", QStringLiteral("a\u200Eb\u200Fc\u061Cd"), QStringLiteral("abcd")},
        {"right-to-left text itself is kept", QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"),
         QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627")},
        {"zero-width space, word joiner and byte-order mark", QStringLiteral("zw\u200Btool a\u2060b\uFEFFc"),
         QStringLiteral("zwtool abc")},
        {"tag characters", QStringLiteral("ok\U000E0041\U000E0042\U000E007F."), QStringLiteral("ok.")},
        {"soft hyphen, grapheme joiner and Hangul filler", QStringLiteral("a\u00ADb\u034Fc\u3164d"),
         QStringLiteral("abcd")},
        {"joiners and selectors between letters", QStringLiteral("zw\u200Dtool\uFE0F x\u200Cy"),
         QStringLiteral("zwtool xy")},
        {"the joiner of an emoji sequence is kept", QStringLiteral("\U0001F469\u200D\U0001F4BB"),
         QStringLiteral("\U0001F469\u200D\U0001F4BB")},
        {"the selector and joiner of a flag sequence are kept", QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308"),
         QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308")},
        {"a keycap's selector is kept", QStringLiteral("1\uFE0F\u20E3"), QStringLiteral("1\uFE0F\u20E3")},
        {"a lone surrogate is shown as one", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b") + QChar(0xDE00),
         QStringLiteral("a\uFFFDb\uFFFD")},
        {"accents are kept", QStringLiteral("cafe\u0301"), QStringLiteral("cafe\u0301")},
    };
    // Some rows are worth noting. Only the ESC of an escape sequence is removed, so "[31m"
    // survives as text. A tab and a CR LF pair each become a single space. U+200D and U+FE0F are
    // dropped between letters but kept inside emoji, flag and keycap sequences. Each lone
    // surrogate becomes U+FFFD.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ServerText::shown(row.text), row.shown);
    }
}

// Every cut of texts mixing pairs, accents and emoji sequences falls
// between whole characters, keeps within the limit and ends in an ellipsis.
TEST(ServerText, ACutKeepsWithinTheLimitAndNeverSplitsACharacter)
{
    // Each piece is one character of one to five UTF-16 units, except the zero-width space, which
    // cleaning removes entirely.
    const QString pieces[] = {QStringLiteral("\U0001F600"), QStringLiteral("e\u0301\u0323"),
                              QStringLiteral("\U0001F469\u200D\U0001F4BB"), QStringLiteral("a"),
                              QStringLiteral("\u200B")};
    for (const QString &piece : pieces) {
        // Limits count UTF-16 units, as QString::size does, so a limit of 1 leaves room for the
        // ellipsis alone, and the middle values land inside multi-unit characters.
        for (const qsizetype most : {qsizetype(1), qsizetype(5), qsizetype(6), qsizetype(7), qsizetype(12)}) {
            // Zero to three leading x's shift where each cut falls relative to the start of a
            // piece.
            for (int lead = 0; lead < 4; ++lead) {
                const QString text = QString(lead, u'x') + piece.repeated(8);
                SCOPED_TRACE(text.toStdString() + " cut to " + std::to_string(most));
                const QString shown = ServerText::shown(text, most);
                // The uncut cleaned text, against which each cut is checked.
                const QString whole = ServerText::printable(text);
                EXPECT_LE(shown.size(), most);
                // Text that fits after cleaning is shown whole, with no ellipsis.
                if (whole.size() <= most) {
                    EXPECT_EQ(shown, whole);
                    continue;
                }
                ASSERT_TRUE(shown.endsWith(u'\u2026'));
                const QString kept = shown.chopped(1);
                // The kept part must be an exact prefix of the cleaned text, so cutting never
                // alters what it keeps.
                ASSERT_TRUE(whole.startsWith(kept));
                QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
                finder.setPosition(kept.size());
                // For example, with no lead, the plain emoji piece and most 6, the kept part has
                // at most 5 units. It must stop at 4, two whole emoji, because 5 would split the
                // third.
                EXPECT_TRUE(finder.isAtBoundary()) << "the cut splits a character";
            }
        }
    }

    // A text of megabytes is looked at only at its start, and a character
    // that start splits is left out, not shown half.
    const qsizetype most = 10;
    // With most 10 the run is 103 BEL characters, all dropped as controls, so nothing printable
    // comes before the character that follows them.
    const QString bells(most * 4 + 63, u'\a');
    // The bare ellipsis shows the emoji is left out rather than cut in half, and " rest" beyond it
    // is never reached.
    EXPECT_EQ(ServerText::shown(bells + QStringLiteral("\U0001F600 rest"), most), QStringLiteral("\u2026"));
    // Here b is a single unit, but it is dropped as well, rather than shown without its combining
    // accent.
    EXPECT_EQ(ServerText::shown(bells + QStringLiteral("b\u0301") + QString(100, u'c'), most),
              QStringLiteral("\u2026"));
}

} // namespace
