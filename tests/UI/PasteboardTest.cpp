/*
 * Checks that Pasteboard::copy puts trimmed text on the clipboard, refuses blank or null text and
 * leaves the clipboard as it was, and keeps inner newlines.
 */
#include "UI/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

TEST(Pasteboard, CopiesTrimmedTextAndIgnoresBlankText)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(Pasteboard::copy(QStringLiteral("\n  earlier text \n")));
    EXPECT_EQ(clipboard->text(), QStringLiteral("earlier text"));

    // Whitespace-only and null text both return false and do not replace "earlier text".
    EXPECT_FALSE(Pasteboard::copy(QStringLiteral(" \n \n")));
    EXPECT_FALSE(Pasteboard::copy(QString()));
    EXPECT_EQ(clipboard->text(), QStringLiteral("earlier text"));

    ASSERT_TRUE(Pasteboard::copy(QStringLiteral("# Ponderly session\n\nline")));
    EXPECT_EQ(clipboard->text(), QStringLiteral("# Ponderly session\n\nline"));
}
