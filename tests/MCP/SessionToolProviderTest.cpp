/*
 * Tests the three session tools (search_sessions, get_session and list_sessions) through their
 * single call entry point. They cover how tool names and JSON arguments are accepted or refused,
 * how limits written in many forms are read, and the exact texts returned. RecordingStore builds a
 * provider from three callbacks over fixed data that also log every query and limit, so a test can
 * check what reached the store as well as what came back. Results are either text or a ToolError,
 * and text() flattens both for comparison. The closing tests check the published tool definitions
 * and a live provider over a temporary store on disk.
 */
#include "MCP/SessionToolProvider.h"

#include "SessionFixtures.h"

#include "Core/Uuid.h"
#include "Storage/SessionStore.h"
#include "Support/SessionExport.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

using ToolError = SessionToolProvider::ToolError;

// The two ids differ only in their last digit.
const QString firstID = "0A1B2C3D-0000-4000-8000-000000000001";
const QString secondID = "0A1B2C3D-0000-4000-8000-000000000002";
constexpr double firstStart = 1'800'000'000; // 2027-01-15 08:00 UTC

// A provider over fixed data that records what the tools asked the store.
struct RecordingStore {
    // Returned by the search callback, cut to the limit it is given.
    QList<SessionSearch::Hit> hits;
    // These serve both the get_session lookups and list_sessions, in the order held here.
    QList<SessionRecord> records;
    // Logs of every limit and query the tools passed on, one entry per store call.
    QList<int> searchLimits;
    QStringList queries;
    QList<int> listLimits;

    SessionToolProvider provider()
    {
        SessionToolProvider provider;
        // mid(0, limit) returns all the hits when limit exceeds their number.
        provider.searchSessions = [this](const QString &query, int limit) {
            queries.append(query);
            searchLimits.append(limit);
            return hits.mid(0, limit);
        };
        // A linear lookup; an id with no record yields nullopt, which the tool reports as
        // notFound.
        provider.loadSession = [this](const QUuid &id) -> std::optional<SessionRecord> {
            for (const SessionRecord &record : records) {
                if (record.id == id)
                    return record;
            }
            return std::nullopt;
        };
        // Records are returned in the order held here, and the list test stores the newer one
        // first.
        provider.recentSessions = [this](int limit) {
            listLimits.append(limit);
            return records.mid(0, limit);
        };
        return provider;
    }
};

// Turns a result into comparable text. Errors become "<error: description>", so a failed
// expectation prints the error instead of std::get throwing.
QString text(const SessionToolProvider::Result &result)
{
    const QString *value = std::get_if<QString>(&result);
    return value ? *value : QStringLiteral("<error: %1>").arg(std::get<ToolError>(result).description());
}

TEST(SessionToolProvider, RefusesUnknownToolsAndMissingArguments)
{
    RecordingStore store;
    const SessionToolProvider provider = store.provider();
    // Every row must fail. Names match exactly, so a change of case or a trailing space makes a
    // tool unknown. A query that is absent, not a string, or only whitespace counts as missing,
    // and so does a body that is empty, not JSON, or not an object. An id that is empty or not a
    // string is missing. A well-formed but absent id, or one with a leading space or braces, is
    // not found and is echoed verbatim.
    const struct {
        const char *name;
        const char *arguments; // JSON text of the call, as a model writes it
        ToolError error;
    } cases[] = {
        {"Search_sessions", R"({"query":"x"})", ToolError::unknownTool("Search_sessions")},
        {"search_sessions ", R"({"query":"x"})", ToolError::unknownTool("search_sessions ")},
        {"search_sessions", "", ToolError::missingArgument("query")},
        {"search_sessions", "{}", ToolError::missingArgument("query")},
        {"search_sessions", "[]", ToolError::missingArgument("query")},
        {"search_sessions", "null", ToolError::missingArgument("query")},
        {"search_sessions", "not json", ToolError::missingArgument("query")},
        {"search_sessions", R"({"limit":3})", ToolError::missingArgument("query")},
        {"search_sessions", R"({"query":5})", ToolError::missingArgument("query")},
        {"search_sessions", R"({"query":" \n\t "})", ToolError::missingArgument("query")},
        {"get_session", R"({"id":""})", ToolError::missingArgument("id")},
        {"get_session", R"({"id":["x"]})", ToolError::missingArgument("id")},
        {"get_session", R"({"id":"0A1B2C3D-0000-4000-8000-00000000FFFF"})",
         ToolError::notFound("0A1B2C3D-0000-4000-8000-00000000FFFF")},
        {"get_session", R"({"id":" 0A1B2C3D-0000-4000-8000-000000000001"})",
         ToolError::notFound(" 0A1B2C3D-0000-4000-8000-000000000001")},
        {"get_session", R"({"id":"{0A1B2C3D-0000-4000-8000-000000000001}"})",
         ToolError::notFound("{0A1B2C3D-0000-4000-8000-000000000001}")},
    };
    // With one record stored, the notFound rows turn on the form of the id: the record's own id
    // with a space or braces added still misses.
    store.records.append(SessionFixtures::session(firstID, firstStart, SessionMode::echo, {"hello"}));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        const auto result = provider.call(c.name, SessionToolProvider::arguments(c.arguments));
        ASSERT_TRUE(std::holds_alternative<ToolError>(result)) << text(result).toStdString();
        EXPECT_EQ(std::get<ToolError>(result), c.error);
    }
    // No row reached the search callback, not even the unknown name given a valid query.
    EXPECT_TRUE(store.queries.isEmpty());
}

TEST(SessionToolProvider, ErrorTexts)
{
    // Each text quotes the offending name, argument or id exactly as it was given, leading space
    // included.
    EXPECT_EQ(ToolError::unknownTool("x").description(), "Ponderly has no tool named 'x'.");
    EXPECT_EQ(ToolError::missingArgument("query").description(), "Missing required argument 'query'.");
    EXPECT_EQ(ToolError::notFound(" 1").description(), "No session with id ' 1'.");
}

TEST(SessionToolProvider, ReadsLimitsLikeAModelWritesThem)
{
    // askedFor is the limit the store must receive. Search defaults to 5 and list to 20, and zero
    // or negative values, even as text, become 1. Fractions are truncated, so 2.9 gives 2 while
    // -2.5 still gives 1, and digit strings with an optional plus sign are read. Text with a
    // decimal point, padding, a newline, nothing at all or too many digits falls back to the
    // default, as do true, null and 1e300. The largest qint64 is capped at INT_MAX, and 1000
    // passes unchanged.
    const struct {
        const char *tool;
        const char *arguments;
        int askedFor;
    } cases[] = {
        {"search_sessions", R"({"query":"x"})", 5},
        {"search_sessions", R"({"query":"x","limit":0})", 1},
        {"search_sessions", R"({"query":"x","limit":-3})", 1},
        {"search_sessions", R"({"query":"x","limit":"0"})", 1},
        {"search_sessions", R"({"query":"x","limit":2.9})", 2},
        {"search_sessions", R"({"query":"x","limit":-2.5})", 1},
        {"search_sessions", R"({"query":"x","limit":"7"})", 7},
        {"search_sessions", R"({"query":"x","limit":"+7"})", 7},
        {"search_sessions", R"({"query":"x","limit":"7.0"})", 5},
        {"search_sessions", R"({"query":"x","limit":" 7"})", 5},
        {"search_sessions", R"({"query":"x","limit":"7\n"})", 5},
        {"search_sessions", R"({"query":"x","limit":""})", 5},
        {"search_sessions", R"({"query":"x","limit":"99999999999999999999"})", 5},
        {"search_sessions", R"({"query":"x","limit":true})", 5},
        {"search_sessions", R"({"query":"x","limit":null})", 5},
        {"search_sessions", R"({"query":"x","limit":1e300})", 5},
        {"search_sessions", R"({"query":"x","limit":9223372036854775807})", std::numeric_limits<int>::max()},
        {"list_sessions", "", 20},
        {"list_sessions", R"({"limit":"3"})", 3},
        {"list_sessions", R"({"limit":-1})", 1},
        {"list_sessions", R"({"limit":1000})", 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        // A fresh store for each row keeps each log to the one call made.
        RecordingStore store;
        store.provider().call(c.tool, SessionToolProvider::arguments(c.arguments));
        // Reads the log of whichever callback the tool should have used.
        const QList<int> &asked = QString(c.tool) == "list_sessions" ? store.listLimits : store.searchLimits;
        EXPECT_EQ(asked, QList<int>{c.askedFor});
    }
}

TEST(SessionToolProvider, IntValueEdges)
{
    // The qint64 minimum is -2^63, which a double holds exactly, so it converts from a number or
    // from text. 2^63, as a double or as text, is one past the range and yields nullopt, as do NaN
    // and a doubled sign.
    EXPECT_EQ(SessionToolProvider::intValue(QJsonValue(qint64(std::numeric_limits<qint64>::min()))),
              std::numeric_limits<qint64>::min());
    EXPECT_EQ(SessionToolProvider::intValue(QJsonValue(-9223372036854775808.0)), std::numeric_limits<qint64>::min());
    EXPECT_EQ(SessionToolProvider::intValue(QJsonValue(9223372036854775808.0)), std::nullopt);
    EXPECT_EQ(SessionToolProvider::intValue(QJsonValue(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
    EXPECT_EQ(SessionToolProvider::intValue(QJsonValue("-9223372036854775808")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(SessionToolProvider::intValue(QJsonValue("9223372036854775808")), std::nullopt);
    EXPECT_EQ(SessionToolProvider::intValue(QJsonValue("++1")), std::nullopt);
}

TEST(SessionToolProvider, ArgumentsKeepTextNumbersAndBooleansOnly)
{
    // Anything but a JSON object, the empty text included, yields nullopt rather than an empty
    // map.
    for (const char *notAnObject : {"", "[1]", "null", "nope", "5", "\"text\""}) {
        SCOPED_TRACE(notAnObject);
        EXPECT_EQ(SessionToolProvider::arguments(notAnObject), std::nullopt);
    }
    const auto arguments =
        SessionToolProvider::arguments(R"({"a":null,"b":[1],"c":{},"d":true,"e":"t","whole":5.0,"half":5.5})");
    ASSERT_TRUE(arguments);
    // Null, array and object members are dropped, and the keys come back sorted, as QJsonObject
    // keeps them.
    EXPECT_EQ(arguments->keys(), (QStringList{"d", "e", "half", "whole"}));
    // The CBOR view shows that 5.0 is held as an integer while 5.5 stays a double.
    EXPECT_TRUE(QCborValue::fromJsonValue(arguments->value("whole")).isInteger());
    EXPECT_EQ(arguments->value("whole").toInteger(), 5);
    EXPECT_TRUE(QCborValue::fromJsonValue(arguments->value("half")).isDouble());
    EXPECT_EQ(arguments->value("half").toDouble(), 5.5);
}

TEST(SessionToolProvider, SearchResultText)
{
    RecordingStore store;
    const SessionToolProvider provider = store.provider();
    // With no hits, the reply names the query in curly quotes exactly as sent, and the store also
    // receives it untrimmed.
    EXPECT_EQ(text(provider.call("search_sessions", SessionToolProvider::arguments(R"({"query":"x"})"))),
              "No sessions matched \u201Cx\u201D.");
    EXPECT_EQ(text(provider.call("search_sessions", SessionToolProvider::arguments(R"({"query":"  padded "})"))),
              "No sessions matched \u201C  padded \u201D.");
    EXPECT_EQ(store.queries, (QStringList{"x", "  padded "}));

    const SessionRecord first = SessionFixtures::session(firstID, firstStart, SessionMode::echo, {"budget talk"});
    const SessionRecord second =
        SessionFixtures::session(secondID, firstStart + 86400 + 9.5 * 3600, SessionMode::silent, {"more budget"});
    // Hits are record, score and snippet, and the reply keeps their given order. Each block is a
    // time heading, an id line and the snippet, with a blank line between blocks. The second start
    // is one day and 9.5 h after the first's 8:00 AM, hence 5:30 PM; a narrow no-break space comes
    // before AM or PM.
    store.hits = {{second, 2.0, "\u2026more budget"}, {first, 1.0, "budget talk"}};
    EXPECT_EQ(text(provider.call("search_sessions", SessionToolProvider::arguments(R"({"query":"budget"})"))),
              "### Jan 16, 2027, 5:30\u202FPM\n"
              "id: 0A1B2C3D-0000-4000-8000-000000000002\n"
              "\u2026more budget\n"
              "\n"
              "### Jan 15, 2027, 8:00\u202FAM\n"
              "id: 0A1B2C3D-0000-4000-8000-000000000001\n"
              "budget talk");
}

TEST(SessionToolProvider, GetReturnsTheMarkdownExport)
{
    RecordingStore store;
    const SessionRecord record =
        SessionFixtures::session(firstID, firstStart, SessionMode::fullAssistant, {"first line", "second line"});
    store.records = {record};
    // The lowercased id still finds the record, so id text is read without regard to case.
    const auto result = store.provider().call("get_session", SessionToolProvider::Arguments{{"id", firstID.toLower()}});
    EXPECT_EQ(text(result), SessionExport::markdown(record));
    // The reply is the markdown export itself, which opens with its top-level heading.
    EXPECT_TRUE(text(result).startsWith("# Ponderly session"));
}

TEST(SessionToolProvider, ListLinesCountWords)
{
    RecordingStore store;
    // With no records, the tool answers with a fixed sentence instead of empty text.
    EXPECT_EQ(text(store.provider().call("list_sessions", std::nullopt)), "No sessions recorded yet.");

    // Words are runs between any whitespace, U+3000, U+00A0 and U+2028 included, counted across
    // all segments. An emoji counts as a word, and no lines give 0.
    const struct {
        QStringList lines;
        int words;
    } cases[] = {
        {{}, 0},
        {{"single"}, 1},
        {{"one  two\nthree"}, 3},
        {{"split", "across segments"}, 3},
        {{" \u3000 ideographic\u00A0space \u2028 "}, 2},
        {{"\U0001F600 emoji"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.join('|').toStdString());
        store.records = {SessionFixtures::session(firstID, firstStart, SessionMode::fullAssistant, c.lines)};
        // Each line gives the start time, mode, word count and id, joined by middle dots. The
        // count is inserted as is, so a count of 1 reads "1 words".
        EXPECT_EQ(text(store.provider().call("list_sessions", std::nullopt)),
                  QStringLiteral("Jan 15, 2027, 8:00\u202FAM \u00B7 fullAssistant \u00B7 %1 words \u00B7 id: %2")
                      .arg(c.words)
                      .arg(firstID));
    }

    // Two records, newer first, listed one per line in the order the callback returns them; a
    // limit of 1000 still lists just the two held.
    store.records = {SessionFixtures::session(secondID, firstStart + 60, SessionMode::silent, {"b"}),
                     SessionFixtures::session(firstID, firstStart, SessionMode::echo, {"a"})};
    EXPECT_EQ(text(store.provider().call("list_sessions", SessionToolProvider::Arguments{{"limit", 1000}})),
              "Jan 15, 2027, 8:01\u202FAM \u00B7 silent \u00B7 1 words \u00B7 id: " + secondID
                  + "\n"
                    "Jan 15, 2027, 8:00\u202FAM \u00B7 echo \u00B7 1 words \u00B7 id: "
                  + firstID);
}

TEST(SessionToolProvider, ToolDescriptions)
{
    QStringList names;
    for (const MCPTool &tool : SessionToolProvider::all())
        names.append(tool.name);
    EXPECT_EQ(names, (QStringList{"search_sessions", "get_session", "list_sessions"}));

    // Definitions mirror all() entry for entry, with the same name, description and schema. The
    // schema is carried as JSON text that must parse back to an equal object.
    const QList<MCPToolDefinition> definitions = SessionToolProvider::builtInDefinitions();
    ASSERT_EQ(definitions.size(), 3);
    for (qsizetype i = 0; i < definitions.size(); ++i) {
        SCOPED_TRACE(definitions[i].name.toStdString());
        EXPECT_EQ(definitions[i].name, names[i]);
        EXPECT_EQ(definitions[i].description, SessionToolProvider::all()[i].description);
        // Every built-in definition carries this same fixed server id.
        EXPECT_EQ(Uuid::text(definitions[i].serverID), "00000000-0000-0000-0000-0000DECAF000");
        const QJsonDocument schema = QJsonDocument::fromJson(definitions[i].inputSchemaJSON);
        ASSERT_TRUE(schema.isObject());
        EXPECT_EQ(schema.object(), SessionToolProvider::all()[i].inputSchema);
        EXPECT_EQ(schema.object()["type"].toString(), "object");
    }
    // Search requires query and get requires id, while list has no required member because all its
    // arguments are optional.
    EXPECT_EQ(SessionToolProvider::searchTool().inputSchema["required"].toArray(), QJsonArray{"query"});
    EXPECT_EQ(SessionToolProvider::getTool().inputSchema["required"].toArray(), QJsonArray{"id"});
    EXPECT_FALSE(SessionToolProvider::listTool().inputSchema.contains("required"));
    // The limit schema is compared whole, and its description names the default of 5 that the
    // limits test checks.
    EXPECT_EQ(SessionToolProvider::searchTool().inputSchema["properties"].toObject()["limit"].toObject(),
              (QJsonObject{{"type", "integer"}, {"description", "Maximum sessions to return (default 5)."}}));
}

TEST(SessionToolProvider, LiveProviderReadsTheStoreAndFindsNothingOnceItIsGone)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // Held by unique_ptr so the store can be destroyed partway through while the provider built
    // over it lives on.
    auto store = std::make_unique<SessionStore>(directory.path());
    ASSERT_NE(store->database(), nullptr) << store->storageError().toStdString();
    const SessionRecord older =
        SessionFixtures::session(firstID, firstStart, SessionMode::echo, {"we talked about the garden fence"});
    const SessionRecord newer =
        SessionFixtures::session(secondID, firstStart + 3600, SessionMode::silent, {"groceries and the garden"});
    store->save(older);
    store->save(newer);

    const SessionToolProvider provider = SessionToolProvider::live(store.get());
    const QString found = text(provider.call("search_sessions", SessionToolProvider::Arguments{{"query", "fence"}}));
    // Only the older session mentions the fence, so its heading and id open the reply.
    EXPECT_TRUE(found.startsWith("### Jan 15, 2027, 8:00\u202FAM\nid: " + firstID + "\n")) << found.toStdString();
    EXPECT_TRUE(found.contains("fence"));
    EXPECT_EQ(text(provider.call("get_session", SessionToolProvider::Arguments{{"id", secondID}})),
              SessionExport::markdown(*store->database()->session(newer.id).value()));
    // Limit 1 returns the newer session: 9:00 AM, one hour after the first, with four words in
    // "groceries and the garden".
    EXPECT_EQ(text(provider.call("list_sessions", SessionToolProvider::Arguments{{"limit", 1}})),
              "Jan 15, 2027, 9:00\u202FAM \u00B7 silent \u00B7 4 words \u00B7 id: " + secondID);
    // Both transcripts contain "garden", yet the provider given older.id returns a single hit.
    EXPECT_EQ(SessionToolProvider::live(store.get(), older.id).searchSessions("garden", 5).size(), 1);

    // The provider outlives the store it was built over, and every tool must then answer as it
    // would over an empty store.
    store.reset();
    EXPECT_EQ(text(provider.call("list_sessions", std::nullopt)), "No sessions recorded yet.");
    EXPECT_EQ(text(provider.call("search_sessions", SessionToolProvider::Arguments{{"query", "fence"}})),
              "No sessions matched \u201Cfence\u201D.");
    EXPECT_EQ(std::get<ToolError>(provider.call("get_session", SessionToolProvider::Arguments{{"id", firstID}})),
              ToolError::notFound(firstID));
}

} // namespace
