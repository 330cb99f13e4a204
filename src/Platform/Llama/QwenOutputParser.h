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
// and kept in the order the model wrote them. Text that may be the start of
// a mark is held back until the next piece tells.
class QwenOutputParser {
public:
    explicit QwenOutputParser(const QList<ToolSpecification> &tools = {});

    QList<LanguageModelEvent> feed(const QString &piece);
    // The end of the reply: what is held back is text again, an unfinished
    // reasoning block is dropped.
    QList<LanguageModelEvent> finish();

private:
    enum class State { text, think, toolCall };
    void emitText(QList<LanguageModelEvent> &events, QString text);
    LanguageModelEvent toolCall(const QString &body) const;
    QJsonValue convert(const QString &tool, const QString &parameter, const QString &value) const;

    QHash<QString, QHash<QString, QString>> m_types; // tool → parameter → JSON type
    State m_state = State::text;
    QString m_pending;
    bool m_skipSpace = false; // white space right after a closed block is no answer text
};
