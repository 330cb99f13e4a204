#include "Core/Uuid.h"
#include "Models/ChatBackendError.h"
#include "Models/ChatMessage.h"
#include "Models/MCPToolDefinition.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

TEST(ChatBackendError, DescriptionsAndTheHttpBodyCut)
{
    // The letter e followed by a combining acute accent.
    const QString accented = QString::fromUtf16(u"e\u0301"); // one character, two units
    const QString family =
        QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, eight units
    const QString prefix500 = QStringLiteral("Backend returned HTTP 500: ");
    struct Case {
        const char *name;
        ChatBackendError error;
        QString expected;
    };
    // The body is cut at 300 characters as a reader sees them, not at UTF-16 units. 400 accented
    // letters are 800 units and 300 of them (600 units) are kept, with no accent split from its
    // letter. The family sequence keeps 300 copies of eight units each. An empty body leaves the
    // prefix with its trailing space.
    const Case cases[] = {
        {"empty body", ChatBackendError::http(500, QString()), prefix500},
        {"long body", ChatBackendError::http(500, QString(1000, u'x')), prefix500 + QString(300, u'x')},
        {"exactly 300", ChatBackendError::http(500, QString(300, u'y')), prefix500 + QString(300, u'y')},
        {"accented letters", ChatBackendError::http(500, accented.repeated(400)), prefix500 + accented.repeated(300)},
        {"emoji sequences", ChatBackendError::http(500, family.repeated(400)), prefix500 + family.repeated(300)},
        {"negative status", ChatBackendError::http(-1, QStringLiteral("odd")),
         QStringLiteral("Backend returned HTTP -1: odd")},
        {"decoding", ChatBackendError::decoding(QStringLiteral("nothing has been transcribed yet")),
         QStringLiteral("Could not parse the backend response: nothing has been transcribed yet")},
        {"transport", ChatBackendError::transport(QStringLiteral("refused")),
         QStringLiteral("Could not reach the backend: refused")},
        {"not configured", ChatBackendError::notConfigured(),
         QStringLiteral("No LLM backend is configured. Add one in Settings › Model.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.description(), c.expected);
    }
}

TEST(ChatMessageJson, WritesOptionalKeysOnlyWhenPresentAndRoundTrips)
{
    const ChatMessage user = ChatMessage::user(QStringLiteral("hi"));
    // A user message writes no toolCallID key but still writes toolCalls, as an empty array.
    EXPECT_FALSE(user.toJson().contains(QStringLiteral("toolCallID")));
    EXPECT_EQ(user.toJson().value(QStringLiteral("toolCalls")), QJsonArray());

    const ChatMessage messages[] = {
        user,
        ChatMessage::assistant(QStringLiteral("let me look"),
                               {ToolCall{QStringLiteral("call-1"), QStringLiteral("search_sessions"),
                                         QStringLiteral("{\"query\":\"x\"}")}}),
        ChatMessage::toolResult(QStringLiteral("call-1"), QStringLiteral("2 sessions")),
        ChatMessage::system(QStringLiteral("be brief")),
    };
    for (const ChatMessage &message : messages) {
        SCOPED_TRACE(message.content.toStdString());
        // Through text, as a peer would see it.
        const auto json = QJsonDocument(message.toJson()).toJson();
        EXPECT_EQ(ChatMessage::fromJson(QJsonDocument::fromJson(json).object()), message);
    }
}

TEST(ChatMessageJson, RejectsMissingKeysWrongTypesAndUnknownRoles)
{
    // The valid object carries every key; each case below changes exactly one of them.
    const QJsonObject valid{{"role", "tool"}, {"content", "r"}, {"toolCallID", "c"}, {"toolCalls", QJsonArray()}};
    ASSERT_TRUE(ChatMessage::fromJson(valid).has_value());
    struct Case {
        const char *name;
        QJsonObject object;
    };
    // Passing QJsonValue::Undefined removes the key instead of setting it.
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject o = valid;
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), value);
        return o;
    };
    // Roles are matched case-sensitively, so "User" is rejected, and a tool call without an
    // arguments key makes the whole message invalid.
    const Case cases[] = {
        {"no toolCalls", with("toolCalls", QJsonValue::Undefined)},
        {"no content", with("content", QJsonValue::Undefined)},
        {"no role", with("role", QJsonValue::Undefined)},
        {"unknown role", with("role", "developer")},
        {"capitalised role", with("role", "User")},
        {"content as a number", with("content", 3)},
        {"toolCallID as a number", with("toolCallID", 3)},
        {"tool call without arguments", with("toolCalls", QJsonArray{QJsonObject{{"id", "1"}, {"name", "n"}}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ChatMessage::fromJson(c.object).has_value());
    }
}

TEST(ChatTypesEquality, ComparesEveryMember)
{
    const MCPToolDefinition tool{QStringLiteral("get_session"), QString(), QByteArray("{\"type\":\"object\"}"),
                                 MCPToolDefinition::builtInServerID};
    MCPToolDefinition oneByte = tool;
    // Changing a single byte of the schema JSON is enough to make the definitions unequal.
    oneByte.inputSchemaJSON[1] = 'T';
    EXPECT_NE(tool, oneByte);
    EXPECT_EQ(tool, MCPToolDefinition(tool));
    EXPECT_EQ(Uuid::text(MCPToolDefinition::builtInServerID), QStringLiteral("00000000-0000-0000-0000-0000DECAF000"));

    // The first message uses a precomposed é and the copy spells it as e plus a combining accent.
    // The two compare equal and hash alike, so equality and qHash treat canonically equivalent
    // content the same way.
    const ChatMessage a = ChatMessage::toolResult(QStringLiteral("c1"), QString::fromUtf16(u"caf\u00E9"));
    ChatMessage b = a;
    b.content = QString::fromUtf16(u"cafe\u0301");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Dropping the optional toolCallID, or adding one tool call, makes the messages differ.
    b.toolCallID.reset();
    EXPECT_NE(a, b);
    ChatMessage c = a;
    c.toolCalls.append(ToolCall{QStringLiteral("c1"), QStringLiteral("n"), QStringLiteral("{}")});
    EXPECT_NE(a, c);
}
