#include "UI/SVGPath.h"

#include "UI/SVGPathParser.h"

#include <QTransform>

QPainterPath SVGPath::path(const QRectF &rect) const
{
    QPainterPath units;
    SVGPathParser(commands).apply(units);
    const double side = std::min(rect.width(), rect.height());
    const double scale = side / viewBox;
    // Scale first, then move the square to the middle of the rectangle.
    const QTransform transform =
        QTransform::fromTranslate(rect.x() + (rect.width() - side) * 0.5, rect.y() + (rect.height() - side) * 0.5)
            .scale(scale, scale);
    return transform.map(units);
}
