#pragma once

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// One event of a streamed reply: a piece of text, a summary of the
// generation, or a tool call with its arguments in the order the model gave
// them.
struct LanguageModelEvent {
    enum class Kind { text, info, toolCall };

    struct Info {
        int promptTokens = 0;
        int generatedTokens = 0;
        double promptSeconds = 0;
        double generationSeconds = 0;
        bool reachedContextLimit = false;
    };

    Kind kind = Kind::text;
    QString text;
    Info info;
    QString toolName;
    QList<QPair<QString, QJsonValue>> toolArguments;

    static LanguageModelEvent textChunk(QString text) { return {Kind::text, std::move(text), {}, {}, {}}; }
    static LanguageModelEvent generationInfo(Info info) { return {Kind::info, {}, info, {}, {}}; }
    static LanguageModelEvent toolCall(QString name, QList<QPair<QString, QJsonValue>> arguments)
    {
        return {Kind::toolCall, {}, {}, std::move(name), std::move(arguments)};
    }
};
