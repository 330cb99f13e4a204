#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// Measures of rendered pixels, for tests that check what a person would
// see: the colour a symbol is drawn in, how far a control stands out from
// the window behind it.
class PixelMeasures {
public:
    PixelMeasures() = delete;

    // The mean colour of the (nearly) opaque pixels; invalid when none is.
    static QColor meanInk(const QImage &image);
    // Summed difference of the red, green and blue channels, 0 to 3.
    static double distance(const QColor &a, const QColor &b);
    // The contrast ratio of two colours as WCAG defines it, 1 to 21.
    static double contrast(const QColor &a, const QColor &b);
    // The highest contrast against `background` of any pixel in `area`.
    static double strongestContrast(const QImage &image, const QRect &area, const QColor &background);
};
