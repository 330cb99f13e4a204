/*
 * Tests SVGPathParser's tokenizer and its interpretation into SVGPathSink calls, SVGPath's fitting
 * of a view box into a rectangle, and LogoMark's path data and renders. tokensText and drawn turn
 * a path string into comparable text. The first joins the parser's tokens, with commands as their
 * letters and numbers printed to up to 10 significant digits. The second records each sink call
 * through RecordingSink. Table-driven cases pin the edge behaviour: stray characters, malformed
 * numbers, implicit repeats, relative operands, smooth-curve reflection and arcs that draw
 * nothing.
 */
#include "UI/LogoMark.h"
#include "UI/SVGPath.h"
#include "UI/SVGPathParser.h"
#include "UI/SVGPathSink.h"

#include "support/UIScreenshot.h"

#include <QHBoxLayout>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Token = SVGPathParser::Token;
using Cmd = SVGPathParser::Command;
using Num = SVGPathParser::Number;

// Writes each element as text: "M 10 20", "L 30 40", "C 1 2 3 0 0 0", "Q ..", "Z".
class RecordingSink final : public SVGPathSink {
public:
    // One entry per sink call, in the order the parser made them.
    QStringList elements;
    void moveTo(const QPointF &p) override { add("M", {p}); }
    void lineTo(const QPointF &p) override { add("L", {p}); }
    void cubicTo(const QPointF &a, const QPointF &b, const QPointF &e) override { add("C", {a, b, e}); }
    void quadTo(const QPointF &c, const QPointF &e) override { add("Q", {c, e}); }
    void closeSubpath() override { elements << "Z"; }

private:
    // Coordinates go through QString::arg's default double format, so whole values print without a
    // decimal point. For example, moveTo(10, 20) records "M 10 20".
    void add(const QString &kind, std::initializer_list<QPointF> points)
    {
        QString text = kind;
        for (const QPointF &p : points)
            text += QStringLiteral(" %1 %2").arg(p.x()).arg(p.y());
        elements << text;
    }
};

QString tokensText(const QString &data)
{
    QStringList out;
    const SVGPathParser parser(data);
    for (const Token &t : parser.tokens()) {
        // Any token that is not a command is read here as a number.
        if (const auto *c = std::get_if<Cmd>(&t))
            out << c->letter;
        else
            out << QString::number(std::get<Num>(t).value, 'g', 10);
    }
    return out.join(' ');
}

QStringList drawn(const QString &data)
{
    RecordingSink sink;
    // The parser is a temporary; apply draws into the sink before it is destroyed.
    SVGPathParser(data).apply(sink);
    return sink.elements;
}

} // namespace

TEST(SVGPathParser, tokenizes)
{
    // A second point or a sign starts a new number: "1.2.3" gives 1.2 and 0.3, and "10-5" gives 10
    // and -5. Characters such as '#' and '?' are skipped. A letter not attached to a number's
    // digits as an exponent becomes a command token, so "e5" gives e, 5 and "2E+2x" gives 200, x.
    // A lone sign, a lone point, or a number that cannot convert yields no token.
    const struct {
        const char *data;
        const char *tokens;
    } cases[] = {
        {"", ""},
        {" , ,\t", ""},
        {"1.2.3", "1.2 0.3"},
        {"10-5", "10 -5"},
        {"-.5", "-0.5"},
        {"5.", "5"},
        {"1e-3", "0.001"},
        {"+4", "4"},
        {"-", ""},
        {".", ""},
        {"1.5e", ""}, // trailing exponent letter: consumed, no number
        {"1e2e3", ""}, // a second exponent cannot convert
        {"e5", "e 5"}, // an exponent needs a digit before it
        {"M10,20L-3-4z", "M 10 20 L -3 -4 z"},
        {"A1 2", "A 1 2"},
        {"M 1 # 2 ? 3", "M 1 2 3"},
        {"1..5", "1 0.5"},
        {"2E+2x", "200 x"},
        {"1e999", ""}, // out of range: dropped rather than infinite
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(tokensText(QString::fromUtf8(c.data)), QString::fromUtf8(c.tokens));
    }
}

TEST(SVGPathParser, interprets)
{
    // Numbers before the first move draw nothing. Extra pairs after M become lines, and after m
    // relative lines, so 30 40 from 10 20 lands at 40 60. Missing operands become zeros, so "L5"
    // draws to 5 0. S after a line has no control to reflect and starts from the current point,
    // giving C 10 0. T reflects 10 10 about 20 0 to get 30 -10.
    const struct {
        const char *data;
        QStringList elements;
    } cases[] = {
        {"", {}},
        {"10 20 L 5 5", {}},
        {"M 10 20 30 40", {"M 10 20", "L 30 40"}},
        {"m 10 20 30 40", {"M 10 20", "L 40 60"}},
        {"M0 0L5", {"M 0 0", "L 5 0"}},
        {"M0 0 C1 2 3", {"M 0 0", "C 1 2 3 0 0 0"}},
        {"M0 0L10 0S20 10 30 0", {"M 0 0", "L 10 0", "C 10 0 20 10 30 0"}},
        {"M0,0Q10,10,20,0T40,0", {"M 0 0", "Q 10 10 20 0", "Q 30 -10 40 0"}},
        {"M0 0C0 0 5 5 10 0S20 0 20 0", {"M 0 0", "C 0 0 5 5 10 0", "C 15 -5 20 0 20 0"}},
        // S reflects a quadratic's control; T reflects a cubic's second control.
        {"M0 0Q5 5 10 0S30 0 30 0", {"M 0 0", "Q 5 5 10 0", "C 15 -5 30 0 30 0"}},
        {"M0 0C1 1 8 8 10 10T20 20", {"M 0 0", "C 1 1 8 8 10 10", "Q 12 12 20 20"}},
        {"M1 1h5v5H0V0", {"M 1 1", "L 6 1", "L 6 6", "L 0 6", "L 0 0"}},
        {"M5 5l1 1 1 1z l1 0", {"M 5 5", "L 6 6", "L 7 7", "Z", "L 6 5"}},
        // Relative operands all count from the point where the command began.
        {"M10 10c1 1 2 2 3 3", {"M 10 10", "C 11 11 12 12 13 13"}},
        // An arc draws nothing and leaves the last control for the next S.
        {"M0 0C1 1 2 2 4 4A1 1 0 0 1 9 9S8 8 8 8", {"M 0 0", "C 1 1 2 2 4 4", "C 6 6 8 8 8 8"}},
        // Numbers no command takes are dropped, and the rest still draws.
        {"M0 0Z 7 8 L1 1", {"M 0 0", "Z", "L 1 1"}},
        {"M0 0 X 1 2 3 L4 4", {"M 0 0", "L 4 4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(drawn(QString::fromUtf8(c.data)), c.elements);
    }
}

// One const parser applied twice must give the same drawing, so the reflected-control state of one
// run does not leak into the next. M, C, the S as a second C, and Z make four elements.
TEST(SVGPathParser, appliesTheSameDrawingEveryTime)
{
    const SVGPathParser parser("M0 0C1 2 3 4 5 6S7 8 9 10Z");
    RecordingSink first, second;
    parser.apply(first);
    parser.apply(second);
    EXPECT_EQ(first.elements, second.elements);
    EXPECT_EQ(first.elements.size(), 4);
}

// For a 40×20 rectangle, the 1200 view box scales to the shorter side, 20, and is centred along
// the longer one at (40 − 20) / 2 = 10. So (0, 0) lands at (10, 0) and (1200, 1200) at (30, 20).
// The third case shows the rectangle's own offset of (5, 7) is added.
TEST(SVGPath, fitsTheViewBoxIntoTheShorterSideCentred)
{
    const struct {
        QRectF rect;
        QPointF origin; // where (0, 0) lands
        QPointF corner; // where (1200, 1200) lands
    } cases[] = {
        {QRectF(0, 0, 40, 20), QPointF(10, 0), QPointF(30, 20)},
        {QRectF(0, 0, 20, 40), QPointF(0, 10), QPointF(20, 30)},
        {QRectF(5, 7, 18, 18), QPointF(5, 7), QPointF(23, 25)},
    };
    for (const auto &c : cases) {
        const QPainterPath path = SVGPath{"M0 0L1200 1200", 1200}.path(c.rect);
        // The path must keep exactly the move and the line, with no elements added by the fitting.
        ASSERT_EQ(path.elementCount(), 2);
        EXPECT_EQ(QPointF(path.elementAt(0)), c.origin);
        EXPECT_EQ(QPointF(path.elementAt(1)), c.corner);
    }
}

TEST(LogoMark, hasFiveClosedRelativeSubpathsAndFillsEvenOdd)
{
    const SVGPathParser parser(LogoMark::pathData);
    const auto &tokens = parser.tokens();
    int moves = 0, closes = 0, lines = 0;
    // The logo may use only relative m, c, l and z commands. It is counted as five moves, five
    // closes and a single line.
    for (const Token &t : tokens) {
        if (const auto *c = std::get_if<Cmd>(&t)) {
            moves += c->letter == "m";
            closes += c->letter == "z";
            lines += c->letter == "l";
            EXPECT_TRUE(QStringList({"m", "c", "l", "z"}).contains(c->letter)) << c->letter.toStdString();
        }
    }
    EXPECT_EQ(moves, 5);
    EXPECT_EQ(closes, 5);
    EXPECT_EQ(lines, 1);

    // Even-odd: the ring's hole is empty, the dot inside it is filled.
    const QImage image = LogoMark::image(120, Qt::black);
    // Alpha at fixed points of the 120-pixel render distinguishes filled from empty; the pixel at
    // (2, 2) lies outside the mark.
    EXPECT_EQ(image.pixelColor(65, 52).alpha(), 255); // the centre dot
    EXPECT_EQ(image.pixelColor(65, 36).alpha(), 0); // the hole around it
    EXPECT_EQ(image.pixelColor(65, 20).alpha(), 255); // the ring
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);

    // The menu bar icon must be a mask whose first size is 18×18. value(0) yields an invalid size
    // when there are none, so the check fails rather than indexing out of range.
    const QIcon &icon = LogoMark::menuBarImage();
    EXPECT_TRUE(icon.isMask());
    EXPECT_EQ(icon.availableSizes().value(0), QSize(18, 18));

    // Three views at different sizes and colours are laid out side by side only for the
    // screenshot.
    QWidget sheet;
    auto *row = new QHBoxLayout(&sheet);
    row->addWidget(LogoMark::view(22, Qt::black));
    row->addWidget(LogoMark::view(64, Qt::black));
    row->addWidget(LogoMark::view(160, QColor(0x0A64D8)));
    UIScreenshot::save(sheet, "logo-mark");
}
