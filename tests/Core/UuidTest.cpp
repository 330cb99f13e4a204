#include "Core/Uuid.h"

#include <gtest/gtest.h>

TEST(Uuid, WritesUpperCaseCanonicalTextAndReadsItBack)
{
    const QUuid id = Uuid::fresh();
    EXPECT_EQ(id.version(), QUuid::Random);
    const QString text = Uuid::text(id);
    EXPECT_EQ(text.size(), 36);
    EXPECT_EQ(text, text.toUpper());
    EXPECT_EQ(Uuid::parse(text), id);
    EXPECT_EQ(Uuid::parse(text.toLower()), id);
}

TEST(Uuid, RejectsAnythingButCanonicalText)
{
    for (const char *bad :
         {"", "not-a-uuid", "{00000000-0000-0000-0000-0000DECAF000}", "00000000000000000000000000DECAF000",
          "00000000-0000-0000-0000-0000DECAF000\n", "00000000-0000-0000-0000-0000DECAF00G"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Uuid::parse(QString::fromLatin1(bad)).has_value());
    }
}
