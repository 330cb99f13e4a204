#pragma once

#include <QPointF>

// Where the SVG path interpreter puts what it draws: a painter path when
// drawing, a recorder in tests. Points are in path units.
class SVGPathSink {
public:
    virtual ~SVGPathSink() = default;
    virtual void moveTo(const QPointF &point) = 0;
    virtual void lineTo(const QPointF &point) = 0;
    virtual void cubicTo(const QPointF &control1, const QPointF &control2, const QPointF &end) = 0;
    virtual void quadTo(const QPointF &control, const QPointF &end) = 0;
    virtual void closeSubpath() = 0;
};
