/*
 * Turns a streamed Qwen reply into text and tool-call events. feed() appends each piece to
 * m_pending and drives a small state machine over it: in text it emits everything before the first
 * think or call mark, holding back a tail that may start one; in a reasoning block it discards all
 * but such a tail; in a call, readCall() walks the call's parts and keeps its place in m_cursor,
 * so a new piece resumes the reading instead of redoing it. The types the constructor reads from
 * each tool's schema drive convert(), and finish() flushes the held tail or throws on a cut
 * reasoning block or named call.
 */
#include "Platform/Llama/QwenOutputParser.h"

#include "Platform/LanguageModelRuntime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString thinkOpen = QStringLiteral("<think>");
const QString thinkClose = QStringLiteral("</think>");
const QString callOpen = QStringLiteral("<tool_call>");
const QString callClose = QStringLiteral("</tool_call>");

// The length of the longest end of `text` that some mark starts with.
qsizetype heldBack(const QString &text, const QStringList &marks)
{
    qsizetype longest = 0;
    for (const QString &mark : marks) {
        // Only lengths below the mark's own are tried, since a whole mark would have been found by
        // indexOf, and none at or below the best so far. For "abc</thi" and "</think>", lengths 7
        // and 6 fail and 5 matches "</thi".
        for (qsizetype n = std::min(text.size(), mark.size() - 1); n > longest; --n) {
            if (QStringView(text).right(n) == QStringView(mark).left(n)) {
                longest = n;
                break;
            }
        }
    }
    return longest;
}

std::optional<QJsonValue> parseJson(const QString &text)
{
    // The brackets let a bare scalar such as 42, true or "x" read as one value; a size other than
    // one rejects text such as "1, 2".
    const QJsonDocument document = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8());
    if (!document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

} // namespace

QwenOutputParser::QwenOutputParser(const QList<ToolSpecification> &tools)
{
    for (const ToolSpecification &tool : tools) {
        // A schema that is not JSON, or has no properties, gives the tool no types, and its values
        // are converted as of unknown type.
        const QJsonObject properties = QJsonDocument::fromJson(tool.parametersJSON).object()["properties"].toObject();
        QHash<QString, QString> types;
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QJsonValue type = it.value().toObject()["type"];
            if (type.isString()) {
                types.insert(it.key(), type.toString());
            } else {
                // A union type such as ["null", "integer"] takes its first option other than
                // "null", here "integer".
                for (const QJsonValue &option : type.toArray()) {
                    if (option.toString() != QLatin1String("null")) {
                        types.insert(it.key(), option.toString());
                        break;
                    }
                }
            }
        }
        m_types.insert(tool.name, types);
    }
}

void QwenOutputParser::emitText(QList<LanguageModelEvent> &events, QString text)
{
    // When the text is all white space the flag stays set, so the skipping goes on into the next
    // piece.
    if (m_skipSpace) {
        qsizetype i = 0;
        while (i < text.size() && text[i].isSpace())
            ++i;
        text.remove(0, i);
        if (text.isEmpty())
            return;
        m_skipSpace = false;
    }
    if (!text.isEmpty())
        events.append(LanguageModelEvent::textChunk(text));
}

QList<LanguageModelEvent> QwenOutputParser::feed(const QString &piece)
{
    QList<LanguageModelEvent> events;
    m_pending += piece;
    for (;;) {
        if (m_state == State::text) {
            qsizetype at = -1;
            QString mark;
            for (const QString &candidate : {thinkOpen, thinkClose, callOpen, callClose}) {
                const qsizetype found = m_pending.indexOf(candidate);
                if (found >= 0 && (at < 0 || found < at)) {
                    at = found;
                    mark = candidate;
                }
            }
            if (at < 0) {
                // No mark yet: all is text except a tail that may be a mark cut between pieces,
                // kept for the next feed.
                const qsizetype keep = heldBack(m_pending, {thinkOpen, thinkClose, callOpen, callClose});
                emitText(events, m_pending.left(m_pending.size() - keep));
                m_pending = m_pending.right(keep);
                return events;
            }
            emitText(events, m_pending.left(at));
            m_pending.remove(0, at + mark.size());
            if (mark == thinkOpen) {
                m_state = State::think;
            } else if (mark == callOpen) {
                m_state = State::toolCall;
                resetCall();
            } else {
                // A stray close, dropped with the white space after it.
                m_skipSpace = true;
            }
        } else if (m_state == State::think) {
            const qsizetype at = m_pending.indexOf(thinkClose);
            if (at < 0) {
                // Reasoning is never emitted or kept: all but a tail that may start </think> is
                // dropped, so m_pending stays short however long the block grows.
                m_pending = m_pending.right(heldBack(m_pending, {thinkClose}));
                return events;
            }
            m_pending.remove(0, at + thinkClose.size());
            m_state = State::text;
            m_skipSpace = true;
        } else if (!readCall(events)) {
            return events;
        }
    }
}

void QwenOutputParser::resetCall()
{
    m_part = Part::head;
    m_cursor = 0;
    m_start = 0;
    m_function.clear();
    m_named = false;
    m_parameter.clear();
    m_arguments.clear();
    m_closeAt = -1;
    m_spaceEnd = 0;
}

bool QwenOutputParser::readCall(QList<LanguageModelEvent> &events)
{
    const qsizetype size = m_pending.size();
    // Past white space from `from`: the mark of `marks` that starts there,
    // "" while what is there may still become one, or none.
    const auto markAt = [&](qsizetype from, std::initializer_list<QLatin1String> marks) -> std::optional<QString> {
        while (from < size && m_pending[from].isSpace())
            ++from;
        const QStringView rest = QStringView(m_pending).mid(from);
        for (const QLatin1String mark : marks) {
            if (rest.startsWith(mark))
                return QString(mark);
        }
        // Text shorter than a mark and a prefix of it, no text at all included, means the next
        // piece must decide.
        for (const QLatin1String mark : marks) {
            if (rest.size() < mark.size() && mark.startsWith(rest))
                return QString();
        }
        return std::nullopt;
    };
    // Searches only what was not searched before, less a mark's length.
    const auto search = [&](const QString &mark) {
        const qsizetype found = m_pending.indexOf(mark, m_cursor);
        if (found < 0)
            m_cursor = std::max(m_cursor, size - mark.size() + 1);
        return found;
    };
    static const QLatin1String parameterOpen("<parameter="), parameterClose("</parameter>"),
        functionClose("</function>"), close("</tool_call>");

    for (;;) {
        switch (m_part) {
        case Part::head: {
            const qsizetype function = m_pending.indexOf(QLatin1String("<function="), m_cursor);
            const qsizetype end = m_pending.indexOf(close, m_cursor);
            // A </tool_call> before any <function= ends the call with what was read so far.
            if (end >= 0 && (function < 0 || end < function)) {
                endCall(events, end + close.size());
                return true;
            }
            if (function < 0) {
                m_cursor = std::max(m_cursor, size - close.size() + 1);
                return false;
            }
            // 10 is the length of "<function="; the name starts right after it.
            m_start = m_cursor = function + 10;
            m_part = Part::functionName;
            break;
        }
        case Part::functionName:
        case Part::parameterName: {
            const qsizetype end = m_pending.indexOf('>', m_cursor);
            if (end < 0) {
                // No '>' yet: each character read so far belongs to the name, so the next piece is
                // searched from the end.
                m_cursor = size;
                return false;
            }
            const QString name = m_pending.mid(m_start, end - m_start).trimmed();
            m_cursor = end + 1;
            if (m_part == Part::functionName) {
                m_function = name;
                m_named = true;
                m_part = Part::between;
            } else {
                m_parameter = name;
                m_start = m_cursor;
                m_part = Part::value;
            }
            break;
        }
        case Part::between:
        case Part::tail: {
            while (m_cursor < size && m_pending[m_cursor].isSpace())
                ++m_cursor;
            const auto mark = m_part == Part::between ? markAt(m_cursor, {parameterOpen, functionClose, close})
                                                      : markAt(m_cursor, {close});
            // What follows may still become a mark: wait for the next piece, with m_cursor already
            // past the white space.
            if (mark && mark->isEmpty())
                return false;
            if (!mark) {
                ++m_cursor; // stray text between the marks
            } else if (*mark == parameterOpen) {
                m_start = m_cursor = m_cursor + parameterOpen.size();
                m_part = Part::parameterName;
            } else if (*mark == functionClose) {
                m_cursor += functionClose.size();
                m_part = Part::tail;
            } else {
                endCall(events, m_cursor + close.size());
                return true;
            }
            break;
        }
        case Part::value: {
            const qsizetype end = search(parameterClose);
            if (end < 0)
                return false;
            // Only a close that the call's next mark follows ends the value.
            // The white space after it is read once, however it arrives.
            if (m_closeAt != end) {
                // The first time this close is seen, the white space is read from just after it;
                // on later feeds it resumes at m_spaceEnd.
                m_closeAt = end;
                m_spaceEnd = end + parameterClose.size();
            }
            while (m_spaceEnd < size && m_pending[m_spaceEnd].isSpace())
                ++m_spaceEnd;
            const auto next = markAt(m_spaceEnd, {parameterOpen, functionClose, close});
            if (next && next->isEmpty()) {
                // The next piece decides; m_cursor goes back to this close so search() finds it
                // again, and m_closeAt keeps the white space already read.
                m_cursor = end;
                return false;
            }
            if (!next) {
                m_cursor = end + 1;
                break;
            }
            // The value runs from just after the parameter's '>' to this close; below, one newline
            // at each end is cut and no more, so the value's own blank lines survive.
            QString value = m_pending.mid(m_start, end - m_start);
            // The format puts a value on lines of its own.
            if (value.startsWith('\n'))
                value.remove(0, 1);
            if (value.endsWith('\n'))
                value.chop(1);
            m_arguments.append({m_parameter, convert(m_function, m_parameter, value)});
            m_cursor = end + parameterClose.size();
            m_part = Part::between;
            break;
        }
        }
    }
}

void QwenOutputParser::endCall(QList<LanguageModelEvent> &events, qsizetype end)
{
    events.append(LanguageModelEvent::toolCall(m_function, m_arguments));
    // m_pending starts after <tool_call>, so this removes the whole call; what follows is read as
    // text, its leading white space skipped.
    m_pending.remove(0, end);
    resetCall();
    m_state = State::text;
    m_skipSpace = true;
}

QList<LanguageModelEvent> QwenOutputParser::finish()
{
    QList<LanguageModelEvent> events;
    // The state and the held text are taken first, so afterwards the parser is in the text state
    // with nothing pending, even when it throws.
    const State state = std::exchange(m_state, State::text);
    const QString pending = std::exchange(m_pending, QString());
    if (state == State::text) {
        emitText(events, pending);
    } else if (state == State::think) {
        throw LanguageModelRuntime::IncompleteReply(
            QStringLiteral("the reply ended while the model was still thinking, before it gave an answer"));
    } else if (m_named) {
        const QString function = m_function;
        resetCall();
        throw LanguageModelRuntime::IncompleteReply(
            QStringLiteral("the reply ended inside a call to the tool '%1' before the call was complete, "
                           "so the call was not made")
                .arg(function));
    } else {
        // Cut before a function was named: no call was made, and its mark
        // and what followed it are markup, not answer text.
        resetCall();
    }
    return events;
}

QJsonValue QwenOutputParser::convert(const QString &tool, const QString &parameter, const QString &value) const
{
    // A tool or parameter the schema did not type gives an empty type and falls through to the
    // last case.
    const QString type = m_types.value(tool).value(parameter);
    // A string keeps its value untrimmed; the other types read the trimmed value, and one that
    // does not read as the type stays text.
    if (type == QLatin1String("string"))
        return value;
    const QString trimmed = value.trimmed();
    if (type == QLatin1String("integer")) {
        bool ok = false;
        // " 42 " gives 42, while "4.5" or a number beyond qint64 fails to parse and stays text.
        const qint64 number = trimmed.toLongLong(&ok);
        return ok ? QJsonValue(number) : QJsonValue(value);
    }
    if (type == QLatin1String("number")) {
        bool ok = false;
        const double number = trimmed.toDouble(&ok);
        return ok ? QJsonValue(number) : QJsonValue(value);
    }
    if (type == QLatin1String("boolean")) {
        if (trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (trimmed.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        return value;
    }
    if (type == QLatin1String("object") || type == QLatin1String("array")) {
        const auto parsed = parseJson(trimmed);
        // A value that parses as JSON of the other kind, or not at all, stays text.
        const bool fits = parsed && (type == QLatin1String("object") ? parsed->isObject() : parsed->isArray());
        return fits ? *parsed : QJsonValue(value);
    }
    // No type known: JSON if it reads as JSON, else the text.
    return parseJson(trimmed).value_or(QJsonValue(value));
}
