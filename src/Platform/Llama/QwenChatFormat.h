#pragma once

#include "Platform/LanguageModelTokenizer.h"
#include "Platform/ToolSpecification.h"

#include <QList>
#include <QString>

#include <optional>

// The chat format of the Qwen3.5 models, as their own template renders a
// conversation, with thinking switched off (the assistant's turn opens with
// an empty reasoning block). The result is a list of pieces so that only
// the format's own marks are read as special tokens: a transcript or a tool
// result that contains "<|im_end|>" stays text and cannot open a turn.
class QwenChatFormat {
public:
    struct Piece {
        QString text;
        bool special = false; // the format's own text, marks parsed as tokens
    };

    // `messages` have the roles "system" (first only), "user", "assistant"
    // and "tool". Throws EngineError for what the template rejects.
    static QList<Piece> render(const QList<LanguageModelTokenizer::Message> &messages,
                               const std::optional<QList<ToolSpecification>> &tools);
    // The whole rendering as one text, as the template would print it.
    static QString text(const QList<Piece> &pieces);
    // A tool as the template's tojson prints it.
    static QString toolJson(const ToolSpecification &tool);
};
