// What a server wrote, cleaned before it is shown: nothing in it can
// reorder, colour or break the text around it.

#include "MCP/ServerText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerText, RemovesControlAndBidirectionalFormattingCharacters)
{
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
        {"joiners are kept", QStringLiteral("\U0001F469\u200D\U0001F4BB"),
         QStringLiteral("\U0001F469\u200D\U0001F4BB")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ServerText::shown(row.text), row.shown);
    }
}

} // namespace
