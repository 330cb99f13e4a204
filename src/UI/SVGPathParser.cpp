/*
 * Splits SVG path data into command letters and C-locale numbers at construction, one grapheme at
 * a time, then replays the tokens into a sink while tracking the current point, the subpath start
 * and the last curve control. A QPainterPath is filled through a private sink that forwards each
 * call to it. The tokens are kept, so apply can run any number of times.
 */
#include "UI/SVGPathParser.h"

#include "UI/SVGPathSink.h"

#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <charconv>
#include <cmath>
#include <optional>

namespace {

QStringList graphemes(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Cuts at grapheme boundaries, so a letter with combining marks stays one token.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

// Classifies a character by its first code point.
char32_t firstCodePoint(const QString &grapheme)
{
    // An empty grapheme classifies as code point 0, which is neither a letter nor a number.
    return grapheme.isEmpty() ? 0 : grapheme.toUcs4().value(0);
}

bool isLetter(const QString &g)
{
    return QChar::isLetter(firstCodePoint(g));
}

bool isDigit(const QString &g)
{
    // QChar::isNumber accepts any Unicode number, not only ASCII digits; convert then refuses text
    // it cannot parse, so such a run yields no token.
    return QChar::isNumber(firstCodePoint(g));
}

// The whole text as a C-locale decimal number, or none. Out-of-range values
// are refused too: an infinite coordinate would only spoil the drawing.
std::optional<double> convert(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // from_chars rejects a leading '+', so one is stripped first: '+1.5' reads as 1.5.
    if (bytes.startsWith('+'))
        bytes.remove(0, 1);
    // from_chars would take a second sign; the C conversion does not.
    if (bytes.isEmpty() || bytes.startsWith('+') || (bytes.startsWith('-') && bytes.size() > 1 && bytes[1] == '+'))
        return std::nullopt;
    double value = 0;
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // Trailing bytes, a range error or an infinity refuse the whole text: '1e999' and '1.2.3' both
    // give none.
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

class PainterPathSink final : public SVGPathSink {
public:
    explicit PainterPathSink(QPainterPath &path)
        : m_path(path)
    {
    }
    void moveTo(const QPointF &p) override { m_path.moveTo(p); }
    void lineTo(const QPointF &p) override { m_path.lineTo(p); }
    void cubicTo(const QPointF &c1, const QPointF &c2, const QPointF &e) override { m_path.cubicTo(c1, c2, e); }
    void quadTo(const QPointF &c, const QPointF &e) override { m_path.quadTo(c, e); }
    void closeSubpath() override { m_path.closeSubpath(); }

private:
    QPainterPath &m_path;
};

} // namespace

SVGPathParser::SVGPathParser(const QString &pathData)
{
    const QStringList chars = graphemes(pathData);
    const qsizetype n = chars.size();
    qsizetype i = 0;
    while (i < n) {
        const QString &c = chars[i];
        // Any letter starts a command token, so an 'e' outside a number and unknown letters become
        // commands too; apply decides what they draw.
        if (isLetter(c)) {
            m_tokens.append(Command{c});
            ++i;
            continue;
        }
        // A sign or a dot may start a number: '-.5' and '.5' both begin here.
        const bool sign = c == u"-" || c == u"+";
        if (!(sign || c == u"." || isDigit(c))) {
            ++i; // blanks, commas and anything unreadable
            continue;
        }
        QString number;
        if (sign) {
            number += c;
            ++i;
        }
        bool hasDigit = false;
        bool hasDot = false;
        while (i < n) {
            const QString &d = chars[i];
            if (isDigit(d)) {
                number += d;
                hasDigit = true;
                ++i;
            } else if (d == u"." && !hasDot) {
                number += d;
                hasDot = true;
                ++i;
            } else if ((d == u"e" || d == u"E") && hasDigit) {
                // An exponent is taken only after a digit and may carry its own sign, so '2e-3' is
                // one number, while in '.e' the 'e' becomes a command; '2e' with no exponent
                // digits fails to convert and is dropped whole.
                number += d;
                ++i;
                if (i < n && (chars[i] == u"-" || chars[i] == u"+")) {
                    number += chars[i];
                    ++i;
                }
            } else {
                break;
            }
        }
        // A run that does not convert, such as a lone '-' or '.', adds no token, but the loop has
        // already moved past it.
        if (const auto value = convert(number))
            m_tokens.append(Number{*value});
    }
}

void SVGPathParser::apply(QPainterPath &path) const
{
    PainterPathSink sink(path);
    apply(sink);
}

void SVGPathParser::apply(SVGPathSink &sink) const
{
    const QList<Token> &tokens = m_tokens;
    qsizetype next = 0;
    QPointF current(0, 0);
    QPointF subpathStart(0, 0);
    // The last control point of a curve; none after M, L, H, V and Z.
    bool hasControl = false;
    QPointF lastControl;
    std::optional<QString> lastCommand;

    // A missing or non-number operand reads as 0 without consuming the token, so 'L 5 M' lines to
    // (5, 0) and the M still runs.
    auto operand = [&]() -> double {
        if (next < tokens.size()) {
            if (const auto *number = std::get_if<Number>(&tokens[next])) {
                ++next;
                return number->value;
            }
        }
        return 0;
    };

    while (next < tokens.size()) {
        QString letter;
        if (const auto *command = std::get_if<Command>(&tokens[next])) {
            letter = command->letter;
            ++next;
        } else {
            if (!lastCommand)
                return; // data may not begin with a number
            const QString lower = lastCommand->toLower();
            if (lower == u"z" || !QStringLiteral("mlhvcsqt").contains(lower) || lower.size() != 1) {
                // No command takes these numbers: drop them, so that every
                // round consumes a token and interpretation ends.
                ++next;
                continue;
            }
            letter = *lastCommand;
            // Numbers repeated after a move are implicit line-tos: 'M 0 0 10 10' moves to the
            // origin and lines to (10, 10), relatively when the move was relative.
            if (letter == u"m")
                letter = QStringLiteral("l");
            else if (letter == u"M")
                letter = QStringLiteral("L");
        }

        // A letter is relative only when it is lower case and differs from its upper case, so
        // caseless letters count as absolute.
        const bool relative = letter != letter.toUpper() && letter == letter.toLower();
        // Relative operands are measured from where the command began, even for the later points
        // of a curve.
        const QPointF origin = current;
        auto point = [&] {
            const double x = operand();
            const double y = operand();
            return relative ? QPointF(origin.x() + x, origin.y() + y) : QPointF(x, y);
        };
        auto reflected = [&] {
            // Mirrors the last control about the current point: control (4, 2) at current (6, 6)
            // gives (8, 10); with no earlier curve it is the current point itself.
            return hasControl ? QPointF(2 * current.x() - lastControl.x(), 2 * current.y() - lastControl.y()) : current;
        };

        const QString lower = letter.toLower();
        if (lower == u"m") {
            const QPointF p = point();
            sink.moveTo(p);
            current = subpathStart = p;
            hasControl = false;
        } else if (lower == u"l") {
            const QPointF p = point();
            sink.lineTo(p);
            current = p;
            hasControl = false;
        } else if (lower == u"h") {
            const double x = operand();
            // H keeps the y of the command's start and changes only x; V below does the reverse.
            const QPointF p(relative ? origin.x() + x : x, origin.y());
            sink.lineTo(p);
            current = p;
            hasControl = false;
        } else if (lower == u"v") {
            const double y = operand();
            const QPointF p(origin.x(), relative ? origin.y() + y : y);
            sink.lineTo(p);
            current = p;
            hasControl = false;
        } else if (lower == u"c") {
            const QPointF c1 = point();
            const QPointF c2 = point();
            const QPointF e = point();
            sink.cubicTo(c1, c2, e);
            current = e;
            lastControl = c2;
            hasControl = true;
        } else if (lower == u"s") {
            const QPointF c1 = reflected();
            const QPointF c2 = point();
            const QPointF e = point();
            sink.cubicTo(c1, c2, e);
            current = e;
            lastControl = c2;
            hasControl = true;
        } else if (lower == u"q") {
            const QPointF c = point();
            const QPointF e = point();
            sink.quadTo(c, e);
            current = e;
            lastControl = c;
            hasControl = true;
        } else if (lower == u"t") {
            const QPointF c = reflected();
            const QPointF e = point();
            sink.quadTo(c, e);
            current = e;
            lastControl = c;
            hasControl = true;
        } else if (lower == u"z") {
            sink.closeSubpath();
            // After a close, the next relative command measures from the subpath's start.
            current = subpathStart;
            hasControl = false;
        }
        // Any other letter (arcs included) draws nothing and keeps the state.
        lastCommand = letter;
    }
}
