#pragma once

#include "Platform/LanguageModelEvent.h"
#include "Platform/ToolSpecification.h"

#include <QHash>
#include <QList>
#include <QString>

// Reads a Qwen3.5 reply as it streams: ordinary text comes out as text
// events, a reasoning block (<think>…</think>) never does, and each
// <tool_call><function=NAME><parameter=P>VALUE</parameter>…</function></tool_call>
// becomes one tool-call event once it is complete. Parameter values are raw
// text in this format; they are converted by the types of the tool's schema
// and kept in the order the model wrote them. A value ends only at a
// </parameter> that the next mark of the call follows, so values may hold
// the call's own marks. Text that may be the start of a mark is held back
// until the next piece tells. Every character is looked at a bounded number
// of times, however long a call grows.
class QwenOutputParser {
public:
    explicit QwenOutputParser(const QList<ToolSpecification> &tools = {});

    QList<LanguageModelEvent> feed(const QString &piece);
    // The end of the reply: what is held back is text again. A reply that
    // ends inside a reasoning block or a named tool call has no usable end:
    // throws LanguageModelRuntime::IncompleteReply, and the call is not made.
    // One that ends in a call before it names a tool ends with the text
    // before the call.
    QList<LanguageModelEvent> finish();

private:
    enum class State { text, think, toolCall };
    // Where a tool call's reading stands.
    enum class Part { head, functionName, between, parameterName, value, tail };
    void emitText(QList<LanguageModelEvent> &events, QString text);
    // Reads on in the call; true once it is complete and emitted.
    bool readCall(QList<LanguageModelEvent> &events);
    void endCall(QList<LanguageModelEvent> &events, qsizetype end);
    void resetCall();
    QJsonValue convert(const QString &tool, const QString &parameter, const QString &value) const;

    QHash<QString, QHash<QString, QString>> m_types; // tool → parameter → JSON type
    State m_state = State::text;
    QString m_pending;
    bool m_skipSpace = false; // white space right after a closed block is no answer text

    // The call being read: m_pending holds its text after <tool_call>.
    Part m_part = Part::head;
    qsizetype m_cursor = 0; // read up to here
    qsizetype m_start = 0; // where the current name or value began
    qsizetype m_closeAt = -1; // a close of the value that may end it
    qsizetype m_spaceEnd = 0; // how far the white space after it was read
    QString m_function;
    bool m_named = false;
    QString m_parameter;
    QList<QPair<QString, QJsonValue>> m_arguments;
};
