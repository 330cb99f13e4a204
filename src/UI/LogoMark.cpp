/*
 * Draws the logo from a single SVG path string that SVGPath scales into any rectangle and that is
 * filled with antialiasing. paintLogo is shared by three outputs: a square image in one colour, a
 * menu-bar icon built once from such images, and a fixed-size widget. The widget fills with a
 * given brush or, without one, with the palette's text colour at each repaint.
 */
#include "UI/LogoMark.h"

#include "UI/SVGPath.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>
#include <optional>

// A thought bubble (a scalloped ring around a dot) trailing two small
// bubbles: five subpaths of relative cubic curves and one line.
const QString LogoMark::pathData = QStringLiteral(
    "m650 120c68.6-187.9 367.2-64.2 282.8 117.2 181.3-84.4 305 214.3 117.2 282.8 187.9 68.6 64.2 367.2-117.2 282.8 "
    "84.4 181.3-214.3 305-282.8 117.2-68.6 187.9-367.2 64.2-282.8-117.2l-117.2-282.8c-187.9-68.6-64.2-367.2 "
    "117.2-282.8-84.4-181.3 214.3-305 282.8-117.2zm0 120c-154.6 0-280 125.4-280 280 0 154.6 125.4 280 280 280 154.6 0 "
    "280-125.4 280-280 0-154.6-125.4-280-280-280zm0 185c52.5 0 95 42.5 95 95 0 52.5-42.5 95-95 95-52.5 0-95-42.5-95-95 "
    "0-52.5 42.5-95 95-95zm-360 450c46.9 0 85 38.1 85 85 0 46.9-38.1 85-85 85-46.9 0-85-38.1-85-85 0-46.9 38.1-85 "
    "85-85zm-130 175c27.6 0 50 22.4 50 50 0 27.6-22.4 50-50 50-27.6 0-50-22.4-50-50 0-27.6 22.4-50 50-50z");

namespace {

void paintLogo(QPainter &painter, const QRectF &rect, const QBrush &brush)
{
    // SVGPath maps the path's viewBox onto the target rectangle, so the logo fills whatever square
    // it is given.
    QPainterPath path = SVGPath{LogoMark::pathData, LogoMark::viewBox}.path(rect);
    // With the odd-even rule a subpath lying inside another cuts a hole in it, which leaves the
    // ring open around the dot.
    path.setFillRule(Qt::OddEvenFill);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, brush);
}

class LogoView final : public QWidget {
public:
    // Without a brush, the logo is drawn in the text colour of the moment.
    LogoView(double size, std::optional<QBrush> brush, QWidget *parent)
        : QWidget(parent)
        , m_brush(std::move(brush))
    {
        // A fractional size is rounded up, e.g. 17.2 gives an 18-pixel square, so the drawing is
        // never clipped.
        const int side = int(std::ceil(size));
        setFixedSize(side, side);
        setAttribute(Qt::WA_TranslucentBackground);
        setAccessibleName(QStringLiteral("Ponderly"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The palette is read on every paint, so a template view follows colour changes without
        // being rebuilt.
        paintLogo(painter, QRectF(rect()), m_brush.value_or(palette().brush(QPalette::WindowText)));
    }

private:
    std::optional<QBrush> m_brush;
};

} // namespace

QImage LogoMark::image(int size, const QColor &color)
{
    // The image is filled transparent first because a new QImage's pixels are not initialised.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintLogo(painter, QRectF(0, 0, size, size), color);
    return image;
}

const QIcon &LogoMark::menuBarImage()
{
    // The icon is built once: 18- and 36-pixel black images, marked as a mask so that only their
    // shape counts.
    static const QIcon icon = [] {
        QIcon made;
        for (int ratio : {1, 2})
            made.addPixmap(QPixmap::fromImage(image(18 * ratio, Qt::black)));
        made.setIsMask(true);
        return made;
    }();
    return icon;
}

QWidget *LogoMark::view(double size, const QBrush &style, QWidget *parent)
{
    return new LogoView(size, style, parent);
}

QWidget *LogoMark::templateView(double size, QWidget *parent)
{
    return new LogoView(size, std::nullopt, parent);
}
