#pragma once

#include <QProxyStyle>

// The desktop's own style with two changes. In a dark palette, check boxes,
// radio buttons and progress-bar troughs get an outline in a faint text
// colour: styles derive those outlines from the window colour made darker,
// which on a dark window leaves the controls all but invisible. And a
// checked push button (the selected segment of a row of them) is filled
// with the selection colour, made to stand out from an unchecked one by at
// least 3:1: styles draw it only a shade darker.
class ContrastStyle : public QProxyStyle {
    Q_OBJECT

public:
    explicit ContrastStyle(QStyle *base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;

    // Installs it over the application's current style.
    static void install();

    // The contrast ratio of two colours as WCAG 2.1 defines it, 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);
    // The fill of a checked push button in `palette`, and its text colour.
    static QColor selectedFill(const QPalette &palette);
    static QColor selectedText(const QPalette &palette);
};
