#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>

// SVG path data in a square view box (origin at the top left, y down),
// fitted into any rectangle: scaled to the rectangle's shorter side and
// centred along the longer one.
struct SVGPath {
    QString commands;
    double viewBox = 1;

    QPainterPath path(const QRectF &rect) const;
};
