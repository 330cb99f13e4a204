#include "Platform/Llama/QwenOutputParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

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
    const QJsonDocument document = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8());
    if (!document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

} // namespace

QwenOutputParser::QwenOutputParser(const QList<ToolSpecification> &tools)
{
    for (const ToolSpecification &tool : tools) {
        const QJsonObject properties = QJsonDocument::fromJson(tool.parametersJSON).object()["properties"].toObject();
        QHash<QString, QString> types;
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QJsonValue type = it.value().toObject()["type"];
            if (type.isString()) {
                types.insert(it.key(), type.toString());
            } else {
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
            for (const QString &candidate : {thinkOpen, thinkClose, callOpen}) {
                const qsizetype found = m_pending.indexOf(candidate);
                if (found >= 0 && (at < 0 || found < at)) {
                    at = found;
                    mark = candidate;
                }
            }
            if (at < 0) {
                const qsizetype keep = heldBack(m_pending, {thinkOpen, thinkClose, callOpen});
                emitText(events, m_pending.left(m_pending.size() - keep));
                m_pending = m_pending.right(keep);
                return events;
            }
            emitText(events, m_pending.left(at));
            m_pending.remove(0, at + mark.size());
            if (mark == thinkOpen)
                m_state = State::think;
            else if (mark == callOpen)
                m_state = State::toolCall;
            else
                m_skipSpace = true;
        } else if (m_state == State::think) {
            const qsizetype at = m_pending.indexOf(thinkClose);
            if (at < 0) {
                m_pending = m_pending.right(heldBack(m_pending, {thinkClose}));
                return events;
            }
            m_pending.remove(0, at + thinkClose.size());
            m_state = State::text;
            m_skipSpace = true;
        } else {
            const qsizetype at = m_pending.indexOf(callClose);
            if (at < 0)
                return events;
            events.append(toolCall(m_pending.left(at)));
            m_pending.remove(0, at + callClose.size());
            m_state = State::text;
            m_skipSpace = true;
        }
    }
}

QList<LanguageModelEvent> QwenOutputParser::finish()
{
    QList<LanguageModelEvent> events;
    if (m_state == State::text) {
        emitText(events, m_pending);
    } else if (m_state == State::toolCall) {
        // A reply that ends inside a call: the call stands if its function
        // was named, or else the text is not lost.
        static const QRegularExpression function(QStringLiteral("<function=([^>\\n]+)>"));
        if (function.match(m_pending).hasMatch())
            events.append(toolCall(m_pending));
        else
            emitText(events, callOpen + m_pending);
    }
    m_pending.clear();
    m_state = State::text;
    return events;
}

LanguageModelEvent QwenOutputParser::toolCall(const QString &body) const
{
    static const QRegularExpression function(QStringLiteral("<function=([^>\\n]+)>"));
    static const QRegularExpression parameter(QStringLiteral("<parameter=([^>\\n]+)>(.*?)</parameter>"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const QString name = function.match(body).captured(1).trimmed();
    QList<QPair<QString, QJsonValue>> arguments;
    for (auto it = parameter.globalMatch(body); it.hasNext();) {
        const auto match = it.next();
        QString value = match.captured(2);
        // The format puts a value on lines of its own.
        if (value.startsWith('\n'))
            value.remove(0, 1);
        if (value.endsWith('\n'))
            value.chop(1);
        const QString key = match.captured(1).trimmed();
        arguments.append({key, convert(name, key, value)});
    }
    return LanguageModelEvent::toolCall(name, arguments);
}

QJsonValue QwenOutputParser::convert(const QString &tool, const QString &parameter, const QString &value) const
{
    const QString type = m_types.value(tool).value(parameter);
    if (type == QLatin1String("string"))
        return value;
    const QString trimmed = value.trimmed();
    if (type == QLatin1String("integer")) {
        bool ok = false;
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
        const bool fits = parsed && (type == QLatin1String("object") ? parsed->isObject() : parsed->isArray());
        return fits ? *parsed : QJsonValue(value);
    }
    // No type known: JSON if it reads as JSON, else the text.
    return parseJson(trimmed).value_or(QJsonValue(value));
}
