/*
 * Checks a ToolRouter built from two empty arguments: each call still returns a text result, the
 * session-history text for list_sessions and the general MCP text for any other name, including
 * one that differs only in case.
 */
#include "MCP/ToolRouter.h"

#include "MCP/SessionToolProvider.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

TEST(ToolRouter, GoneTargetsGiveTheFixedTexts)
{
    const ToolRouter router({}, {});
    struct Case {
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("list_sessions"), QStringLiteral("Session history is unavailable.")},
        {QStringLiteral("search_web"), QStringLiteral("MCP is unavailable.")},
        {QStringLiteral("List_sessions"), QStringLiteral("MCP is unavailable.")}, // names compare exactly
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const ToolResult result =
            QCoro::waitFor(router.call(ToolCall{QStringLiteral("1"), c.name, QStringLiteral("{}")}));
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), c.expected);
    }

    // Even with no targets, the router advertises exactly the built-in session tools.
    EXPECT_EQ(router.tools(), SessionToolProvider::builtInDefinitions());
}
