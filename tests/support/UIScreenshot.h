#pragma once

#include <QPalette>
#include <QString>
#include <QStringList>

class QWidget;

// Renders a widget under a light and a dark palette into
// build/artifacts/ui/<name>-light.png and <name>-dark.png, so a person can
// look at every state a view has.
class UIScreenshot {
public:
    UIScreenshot() = delete;

    static QPalette lightPalette();
    static QPalette darkPalette();
    // The folder the screenshots go to (created on demand).
    static QString directory();
    // Grabs `widget` once per palette (the application palette is switched,
    // so styles that follow it are applied) and restores the palette.
    // Returns the two paths written; a failed write is a test failure.
    static QStringList save(QWidget &widget, const QString &name);
    // Grabs `widget` in the palette in effect (a desktop theme's) into
    // <name>.png; returns the path written.
    static QString saveAsShown(QWidget &widget, const QString &name);
};
