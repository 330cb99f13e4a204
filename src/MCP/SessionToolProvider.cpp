/*
 * Implements the three session tools over the provider's closures. `call` picks a tool by exact
 * name, reads its text and limit arguments, and runs search, get or list. Each of those asks one
 * closure and formats the answer as plain text with a localized date. `live` binds the closures to
 * a weak handle on the store's database plus a copy of its session list, while `empty` binds
 * closures that find nothing. Tool descriptions and schemas are built once as function-local
 * statics and handed out as definitions under the built-in server id.
 */
#include "MCP/SessionToolProvider.h"

#include "Core/Text.h"
#include "Core/Uuid.h"
#include "Models/AppLocale.h"
#include "Storage/SessionStore.h"
#include "Support/SessionExport.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Used when `limit` is absent or not a whole number; they match the defaults stated in the tools'
// descriptions below.
constexpr qint64 defaultSearchLimit = 5;
constexpr qint64 defaultListLimit = 20;

// One JSON-Schema property entry; both texts are read as Latin-1 literals.
QJsonObject property(const char *type, const char *description)
{
    return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)},
                       {QStringLiteral("description"), QString::fromLatin1(description)}};
}

// The store takes an int; any count beyond that is "everything" anyway.
int storeLimit(qint64 limit)
{
    // Non-positive limits become 1 and large ones the int maximum: -3 gives 1, 5000000000 gives
    // 2147483647.
    return int(std::clamp<qint64>(limit, 1, std::numeric_limits<int>::max()));
}

// A text argument counts only when it holds more than white space; it is
// passed on untrimmed.
std::optional<QString> textArgument(const std::optional<QJsonObject> &arguments, const QString &name)
{
    // No arguments object, or an empty one, means the argument is missing and `call` reports
    // missingArgument.
    if (!arguments || arguments->isEmpty())
        return std::nullopt;
    const QJsonValue value = arguments->value(name);
    // A number, a Boolean or a string such as "   " counts as missing; a string with any other
    // character is returned as given.
    if (!value.isString() || Text::trimmed(value.toString()).isEmpty())
        return std::nullopt;
    return value.toString();
}

qint64 limitArgument(const std::optional<QJsonObject> &arguments, qint64 fallback)
{
    if (!arguments)
        return fallback;
    // A limit that is absent or unusable falls back: "7" gives 7, 2.9 gives 2, and -4 gives -4,
    // which storeLimit later makes 1.
    return SessionToolProvider::intValue(arguments->value(QStringLiteral("limit"))).value_or(fallback);
}

} // namespace

QString SessionToolProvider::ToolError::description() const
{
    switch (m_kind) {
    case Kind::unknownTool:
        return QStringLiteral("Ponderly has no tool named '") + m_payload + QStringLiteral("'.");
    case Kind::missingArgument:
        return QStringLiteral("Missing required argument '") + m_payload + QStringLiteral("'.");
    case Kind::notFound:
        return QStringLiteral("No session with id '") + m_payload + QStringLiteral("'.");
    }
    // Reached only when m_kind holds none of the three kinds.
    return {};
}

const MCPTool &SessionToolProvider::searchTool()
{
    // Built on first use; C++ makes the initialisation of a function-local static happen once even
    // when several threads call at the same time.
    static const MCPTool tool{
        QStringLiteral("search_sessions"),
        QStringLiteral("Search the user's saved Ponderly think-out-loud sessions by keyword. Returns the most relevant "
                       "sessions, newest-weighted, with an excerpt from each. Use this to answer questions about what "
                       "the user said, decided or worked on previously."),
        QJsonObject{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("query"), property("string", "Keywords to search for.")},
                         {QStringLiteral("limit"), property("integer", "Maximum sessions to return (default 5).")}}},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("query")}},
        }};
    return tool;
}

const MCPTool &SessionToolProvider::getTool()
{
    static const MCPTool tool{
        QStringLiteral("get_session"),
        QStringLiteral("Return one saved Ponderly session in full: transcript, responses and summary."),
        QJsonObject{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("id"),
                          property("string", "Session id, as returned by search_sessions or list_sessions.")}}},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("id")}},
        }};
    return tool;
}

const MCPTool &SessionToolProvider::listTool()
{
    // No "required" list, so a call without any argument is valid and uses the default limit.
    static const MCPTool tool{
        QStringLiteral("list_sessions"),
        QStringLiteral("List recent Ponderly sessions, newest first, without their full transcripts."),
        QJsonObject{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("limit"), property("integer", "Maximum sessions to return (default 20).")}}},
        }};
    return tool;
}

const QList<MCPTool> &SessionToolProvider::all()
{
    // This order fixes the order in which the tools are offered to the assistant.
    static const QList<MCPTool> tools{searchTool(), getTool(), listTool()};
    return tools;
}

QList<MCPToolDefinition> SessionToolProvider::builtInDefinitions()
{
    QList<MCPToolDefinition> definitions;
    for (const MCPTool &tool : all()) {
        QByteArray schema = QJsonDocument(tool.inputSchema).toJson(QJsonDocument::Compact);
        // An empty serialisation is replaced with "{}" so every definition carries a JSON object
        // as its schema.
        if (schema.isEmpty())
            schema = "{}";
        definitions.append(MCPToolDefinition{tool.name, tool.description, schema, builtInServerID()});
    }
    return definitions;
}

SessionToolProvider SessionToolProvider::live(SessionStore *store, std::optional<QUuid> excluding)
{
    // Without a store the tools behave exactly as those of `empty`.
    if (!store)
        return empty();
    // The database serialises its own operations and the list is a copy,
    // so the closures may run on any thread. They hold the database only
    // while they run: once the store is gone they find nothing.
    const std::weak_ptr<SessionDatabase> target = store->sharedDatabase();
    // Copied now, on the calling thread: list_sessions answers from this snapshot, not from
    // sessions the store gains later.
    const QList<SessionRecord> recent = store->sessions();
    SessionToolProvider provider;
    // `excluding` is captured by value, so every search made through this provider skips the same
    // session.
    provider.searchSessions = [target, excluding](const QString &query, int limit) {
        const std::shared_ptr<SessionDatabase> database = target.lock();
        return database ? SessionStore::search(*database, query, limit, excluding) : QList<SessionSearch::Hit>{};
    };
    provider.loadSession = [target](const QUuid &id) -> std::optional<SessionRecord> {
        const std::shared_ptr<SessionDatabase> database = target.lock();
        if (!database)
            return std::nullopt;
        auto loaded = database->session(id);
        // A failed read gives nothing, the same as an id with no session, so `get` reports both as
        // notFound.
        return loaded.ok() ? std::move(loaded).value() : std::nullopt;
    };
    provider.recentSessions = [target, recent](int limit) {
        // Only the database's existence is checked; the rows come from the snapshot, so limit 3
        // over 10 copied sessions gives the first 3, and over 2 gives both.
        return target.expired() ? QList<SessionRecord>{} : recent.mid(0, limit);
    };
    return provider;
}

SessionToolProvider SessionToolProvider::empty()
{
    SessionToolProvider provider;
    provider.searchSessions = [](const QString &, int) { return QList<SessionSearch::Hit>{}; };
    provider.loadSession = [](const QUuid &) { return std::optional<SessionRecord>{}; };
    provider.recentSessions = [](int) { return QList<SessionRecord>{}; };
    return provider;
}

std::optional<SessionToolProvider::Arguments> SessionToolProvider::arguments(const QString &argumentsJSON)
{
    // Invalid JSON, or a top level that is an array, string or number, gives nothing rather than
    // an empty object; `call` then treats every argument as missing.
    const QJsonDocument document = QJsonDocument::fromJson(argumentsJSON.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    Arguments arguments;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        // Qt's reader already keeps whole numbers within 64 bits as integers.
        if (value.isString() || value.isDouble() || value.isBool())
            arguments.insert(it.key(), value);
    }
    return arguments;
}

std::optional<qint64> SessionToolProvider::intValue(const QJsonValue &value)
{
    if (value.isDouble()) {
        // QCborValue tells whether the JSON number is held as an integer, which is then returned
        // exactly instead of through a double.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger())
            return number.toInteger();
        const double d = value.toDouble();
        // 2^63 itself is out of range; -2^63 is in.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
        return qint64(std::trunc(d));
    }
    if (value.isString()) {
        // The whole text must be an optional sign and ASCII digits, so " 5", "5.0" and "1e3" are
        // refused.
        static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
        const QString text = value.toString();
        if (!decimal.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        // Digits that pass the pattern can still overflow, as "99999999999999999999" does;
        // toLongLong then fails and nothing is returned.
        const qint64 parsed = text.toLongLong(&ok);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

qint64 SessionToolProvider::wordCount(const QString &text)
{
    qint64 words = 0;
    bool inWord = false;
    // Every Unicode white-space character lies in the BMP, so UTF-16 code
    // units are enough; surrogates are never white space.
    for (const QChar c : text) {
        const bool space = c.isSpace();
        // A word is counted at each step from white space (or the start) into a non-space
        // character: "  one two" gives 2, and an empty or all-space text gives 0.
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

QString SessionToolProvider::dateLabel(Instant instant)
{
    // Making an ICU formatter costs far more than formatting with one, so
    // each thread keeps the one for the current locale and time zone (a
    // formatter is not safe to share between threads).
    struct CachedFormat {
        QString localeName;
        QByteArray zoneId;
        std::unique_ptr<icu::DateFormat> format;
    };
    thread_local CachedFormat cached;

    const QString localeName = QLocale().name();
    const QByteArray zoneId = QTimeZone::systemTimeZoneId();
    // The key is compared on every call, so a change of the default locale or system zone replaces
    // the formatter on the next call.
    if (!cached.format || cached.localeName != localeName || cached.zoneId != zoneId) {
        const icu::Locale locale = AppLocale::icuLocale(QLocale());
        cached.format.reset(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
        // createDateTimeInstance may return null, in which case the Qt fallback below is used;
        // adoptTimeZone hands the zone's ownership to the formatter.
        if (cached.format)
            cached.format->adoptTimeZone(
                icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId.constData())));
        cached.localeName = localeName;
        cached.zoneId = zoneId;
    }
    if (!cached.format)
        return QLocale().toString(instant.toDateTime().toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // ICU's UDate counts milliseconds since 1970, hence the factor: 1.5 seconds becomes 1500.0.
    cached.format->format(UDate(instant.secondsSince1970 * 1000.0), text);
    // UnicodeString holds UTF-16, the same unit as QChar, so its buffer is copied as is, its
    // length counted in units.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

SessionToolProvider::Result SessionToolProvider::call(const QString &name,
                                                      const std::optional<Arguments> &arguments) const
{
    if (name == searchTool().name) {
        // When `arguments` is nothing (unparsable JSON), query and id come out missing and are
        // reported as such.
        const auto query = textArgument(arguments, QStringLiteral("query"));
        if (!query)
            return ToolError::missingArgument(QStringLiteral("query"));
        return search(*query, limitArgument(arguments, defaultSearchLimit));
    }
    if (name == getTool().name) {
        const auto id = textArgument(arguments, QStringLiteral("id"));
        if (!id)
            return ToolError::missingArgument(QStringLiteral("id"));
        return get(*id);
    }
    // list_sessions needs no argument, so it runs with the default limit even when the arguments
    // failed to parse.
    if (name == listTool().name)
        return list(limitArgument(arguments, defaultListLimit));
    return ToolError::unknownTool(name);
}

QString SessionToolProvider::search(const QString &query, qint64 limit) const
{
    const QList<SessionSearch::Hit> hits = searchSessions(query, storeLimit(limit));
    if (hits.isEmpty())
        return QStringLiteral("No sessions matched \u201C") + query + QStringLiteral("\u201D.");
    QStringList blocks;
    for (const SessionSearch::Hit &hit : hits) {
        // Each hit becomes a block made of a level-three heading with the date, an id line and the
        // excerpt; blocks are joined with a blank line between them.
        blocks.append(QStringLiteral("### ") + dateLabel(hit.record.startedAt) + u'\n' + QStringLiteral("id: ")
                      + Uuid::text(hit.record.id) + u'\n' + hit.excerpt);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

SessionToolProvider::Result SessionToolProvider::get(const QString &id) const
{
    // Text that is not a UUID and a UUID with no saved session give the same notFound error, which
    // carries the id as the model sent it.
    const std::optional<QUuid> uuid = Uuid::parse(id);
    if (!uuid)
        return ToolError::notFound(id);
    const std::optional<SessionRecord> record = loadSession(*uuid);
    if (!record)
        return ToolError::notFound(id);
    return SessionExport::markdown(*record);
}

QString SessionToolProvider::list(qint64 limit) const
{
    const QList<SessionRecord> records = recentSessions(storeLimit(limit));
    if (records.isEmpty())
        return QStringLiteral("No sessions recorded yet.");
    QStringList lines;
    for (const SessionRecord &record : records) {
        // One line per session, date · mode · word count · id, so a 120-word transcript shows "120
        // words".
        lines.append(dateLabel(record.startedAt) + QStringLiteral(" \u00B7 ") + toString(record.mode)
                     + QStringLiteral(" \u00B7 ") + QString::number(wordCount(record.transcriptText()))
                     + QStringLiteral(" words \u00B7 id: ") + Uuid::text(record.id));
    }
    return lines.join(u'\n');
}
