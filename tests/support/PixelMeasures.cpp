/*
 * Turns rendered pixels into numbers a test can compare. It gives the mean colour of the opaque
 * pixels and a summed channel distance. It also gives the WCAG contrast ratio, built from the
 * relative luminance of linearised sRGB channels. strongestContrast scans a rectangle, clipped to
 * the image, and keeps the largest ratio against one background.
 */
#include "support/PixelMeasures.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(double channel)
{
    // Undoes the sRGB encoding of one channel from 0 to 1: small values lie on the linear segment
    // and the rest on the power curve, and 1.0 stays 1.0.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color)
{
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace

QColor PixelMeasures::meanInk(const QImage &image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    double red = 0, green = 0, blue = 0;
    int count = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor pixel = pixels.pixelColor(x, y);
            // Skips translucent edge and background pixels so only the ink counts; when every
            // pixel is skipped, count stays 0 and an invalid QColor comes back.
            if (pixel.alpha() < 200)
                continue;
            red += pixel.redF();
            green += pixel.greenF();
            blue += pixel.blueF();
            ++count;
        }
    }
    if (count == 0)
        return {};
    return QColor::fromRgbF(float(red / count), float(green / count), float(blue / count));
}

double PixelMeasures::distance(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
}

double PixelMeasures::contrast(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    // White against black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1, whichever
    // argument comes first.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

double PixelMeasures::strongestContrast(const QImage &image, const QRect &area, const QColor &background)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    // Clipping to the image keeps pixelColor in range; an area wholly outside returns the starting
    // value 1, the ratio of a colour with itself.
    const QRect inside = area.intersected(pixels.rect());
    double strongest = 1;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            strongest = std::max(strongest, contrast(pixels.pixelColor(x, y), background));
    }
    return strongest;
}
