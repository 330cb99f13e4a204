#pragma once

#include <QList>
#include <QString>

#include <variant>

class QPainterPath;
class SVGPathSink;

// Reads SVG path data: splits it into command letters and numbers, then
// interprets them as moves, lines, cubic and quadratic curves and closes.
// Malformed data draws less and never fails: unreadable characters are
// skipped, missing operands read as 0, arcs and unknown letters draw
// nothing, and numbers no command takes are dropped.
class SVGPathParser {
public:
    struct Command {
        QString letter; // one character (grapheme) as written
        bool operator==(const Command &) const = default;
    };
    struct Number {
        double value = 0;
        bool operator==(const Number &) const = default;
    };
    using Token = std::variant<Command, Number>;

    explicit SVGPathParser(const QString &pathData);

    const QList<Token> &tokens() const { return m_tokens; }

    // Appends the drawing to `sink`; may be called any number of times with
    // the same result.
    void apply(SVGPathSink &sink) const;
    void apply(QPainterPath &path) const;

private:
    QList<Token> m_tokens;
};
