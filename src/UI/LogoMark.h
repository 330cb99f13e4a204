#pragma once

#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

class QWidget;

// The application's logo: one text of SVG path data in a 1200-unit view
// box, filled with the even-odd rule.
class LogoMark {
public:
    LogoMark() = delete;

    static const QString pathData;
    static constexpr double viewBox = 1200;

    // The 18 × 18 tray image, drawn black and marked as a mask so that a
    // tray that tints its icons can do so; made once.
    static const QIcon &menuBarImage();
    // The logo filled with `color` on a transparent square of `size` device
    // pixels.
    static QImage image(int size, const QColor &color);
    // A widget of `size` × `size` that draws the logo centred, filled with
    // `style` (antialiased).
    static QWidget *view(double size, const QBrush &style, QWidget *parent = nullptr);
    // The same, drawn in the widget's text colour as a template image is
    // drawn, so it reads on light and dark windows alike.
    static QWidget *templateView(double size, QWidget *parent = nullptr);
};
