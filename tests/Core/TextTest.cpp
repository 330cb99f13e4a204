/*
 * Tests Text's Unicode-aware helpers. trimmed strips Unicode white space and line breaks from both
 * ends but keeps inner spacing and the zero-width space. equal and hash treat canonically
 * equivalent forms as the same. leadingCharacters and characterCount count grapheme clusters, not
 * UTF-16 units.
 */
#include "Core/Text.h"

#include <gtest/gtest.h>

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaks)
{
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("  word \n"), QStringLiteral("word")},
        {QString::fromUtf16(u"\u00A0\u2003word\u2028\u0085"), QStringLiteral("word")},
        {QStringLiteral("\t\r\n"), QString()},
        {QStringLiteral("two  words"), QStringLiteral("two  words")},
        {QString::fromUtf16(u"\u200Bword"), QString::fromUtf16(u"\u200Bword")}, // zero-width space is no white space
    };
    for (const Case &c : cases) {
        // Each input is traced, so a failing comparison names its case.
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(Text::trimmed(c.input), c.expected);
    }
}

TEST(Text, CanonicallyEquivalentTextsAreEqualAndHashAlike)
{
    const QString precomposed = QString::fromUtf16(u"caf\u00E9");
    const QString combining = QString::fromUtf16(u"cafe\u0301");
    EXPECT_TRUE(Text::equal(precomposed, combining));
    EXPECT_EQ(Text::hash(precomposed), Text::hash(combining));
    EXPECT_FALSE(Text::equal(precomposed, QStringLiteral("cafe")));
}

TEST(Text, LeadingCharactersAndTheirCountNeverCutAGraphemeCluster)
{
    // Three emoji joined by zero-width joiners take 8 UTF-16 units but form one cluster.
    const QString family = QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one cluster
    const QString accented = QString::fromUtf16(u"e\u0301");
    EXPECT_EQ(Text::leadingCharacters(family + family + QStringLiteral("x"), 2), family + family);
    // Each "e" plus combining acute is two units but one cluster, so three clusters keep six
    // units.
    EXPECT_EQ(Text::leadingCharacters(accented.repeated(5), 3), accented.repeated(3));
    EXPECT_EQ(Text::leadingCharacters(QStringLiteral("short"), 300), QStringLiteral("short"));
    // Zero clusters gives an empty string, while asking for more clusters than exist returns the
    // whole text.
    EXPECT_EQ(Text::leadingCharacters(QStringLiteral("abc"), 0), QString());
    // family, accented and x count as 3 clusters, though they span 8 + 2 + 1 = 11 UTF-16 units.
    EXPECT_EQ(Text::characterCount(family + accented + QStringLiteral("x")), 3);
    EXPECT_EQ(Text::characterCount(QString()), 0);
}
