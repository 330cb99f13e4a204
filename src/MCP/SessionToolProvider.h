#pragma once

#include "MCP/MCPTool.h"

#include "Models/MCPToolDefinition.h"
#include "Models/SessionRecord.h"
#include "Storage/SessionSearch.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

class SessionStore;

// The three built-in tools through which a language model reads the user's
// saved sessions: search_sessions, get_session and list_sessions. The
// store is reached only through the three closures, so the same tool logic
// runs over the real store, an empty stand-in or a test's data. Results
// are plain text for a model.
class SessionToolProvider {
public:
    // Best hit first, at most `limit`.
    std::function<QList<SessionSearch::Hit>(const QString &query, int limit)> searchSessions;
    // Nothing when no saved session has the id.
    std::function<std::optional<SessionRecord>(const QUuid &id)> loadSession;
    // Newest first, at most `limit`.
    std::function<QList<SessionRecord>(int limit)> recentSessions;

    class ToolError {
    public:
        enum class Kind { unknownTool, missingArgument, notFound };

        static ToolError unknownTool(const QString &name) { return {Kind::unknownTool, name}; }
        static ToolError missingArgument(const QString &argument) { return {Kind::missingArgument, argument}; }
        static ToolError notFound(const QString &id) { return {Kind::notFound, id}; }

        Kind kind() const { return m_kind; }
        const QString &payload() const { return m_payload; }
        // The text a caller returns to the model.
        QString description() const;

        friend bool operator==(const ToolError &, const ToolError &) = default;

    private:
        ToolError(Kind kind, QString payload)
            : m_kind(kind)
            , m_payload(std::move(payload))
        {
        }
        Kind m_kind;
        QString m_payload;
    };

    // Argument name to JSON value (text, number or Boolean).
    using Arguments = QJsonObject;
    // The tool's text, or why it failed.
    using Result = std::variant<QString, ToolError>;

    static const MCPTool &searchTool();
    static const MCPTool &getTool();
    static const MCPTool &listTool();
    // search_sessions, get_session, list_sessions.
    static const QList<MCPTool> &all();
    // 00000000-0000-0000-0000-0000DECAF000, the server id of the built-in tools.
    static QUuid builtInServerID() { return MCPToolDefinition::builtInServerID; }
    // The tools of `all` as the assistant is offered them.
    static QList<MCPToolDefinition> builtInDefinitions();

    // Over the store, made on the main thread; its closures may then run on
    // any thread. `excluding` keeps one session out of every search. Once
    // the store is gone it finds nothing.
    static SessionToolProvider live(SessionStore *store, std::optional<QUuid> excluding = std::nullopt);
    // Finds nothing: a stand-in once the store is gone.
    static SessionToolProvider empty();

    // The arguments of a model's tool call (JSON text); nothing unless the
    // text is a JSON object. Null, array and object members are dropped.
    static std::optional<Arguments> arguments(const QString &argumentsJSON);

    Result call(const QString &name, const std::optional<Arguments> &arguments) const;

    QString search(const QString &query, qint64 limit) const;
    Result get(const QString &id) const;
    QString list(qint64 limit) const;

    // A limit argument as a whole number: integers as they are, finite
    // floating-point values truncated toward zero, decimal digits in text;
    // nothing for anything else or anything beyond 64 bits.
    static std::optional<qint64> intValue(const QJsonValue &value);
    // Runs of non-white-space characters.
    static qint64 wordCount(const QString &text);
    // Medium date and short time in the user's locale and time zone.
    static QString dateLabel(Instant instant);
};
