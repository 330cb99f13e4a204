#pragma once

#include <QProxyStyle>

// The desktop's own style with one change: in a dark palette, check boxes,
// radio buttons and progress-bar troughs get an outline in a faint text
// colour. Styles derive those outlines from the window colour made darker,
// which on a dark window leaves the controls all but invisible.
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
};
