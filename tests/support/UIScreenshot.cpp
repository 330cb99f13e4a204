/*
 * Produces PNG screenshots of a widget for people to look at. save switches the application
 * palette to each of the two palettes built here, lets the widget restyle and lay itself out
 * again, grabs it into a file under directory(), and then puts the original palette back.
 * saveAsShown grabs once with whatever palette is in effect. A failed grab or write is reported
 * through gtest EXPECT checks, so the test fails but the remaining screenshots are still taken.
 */
#include "support/UIScreenshot.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

QPalette UIScreenshot::lightPalette()
{
    // The style is only needed for its palette; the unique_ptr deletes it once the palette has
    // been copied out.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

QPalette UIScreenshot::darkPalette()
{
    QPalette p;
    const QColor window(0x2B, 0x2B, 0x2E);
    const QColor base(0x1E, 0x1E, 0x20);
    const QColor text(0xEC, 0xEC, 0xEE);
    const QColor disabled(0x7A, 0x7A, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x55));
    p.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x48));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x33));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1A));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x3D, 0x8B, 0xF0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x4D, 0xA3, 0xFF));
    p.setColor(QPalette::LinkVisited, QColor(0xA0, 0x7C, 0xF0));
    // Only the Disabled group of these three text roles changes, so disabled labels, text and
    // buttons draw in the dimmer grey while the active and inactive groups keep the bright text
    // colour.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QString UIScreenshot::directory()
{
    const QString dir = QStringLiteral(PONDERLY_BINARY_DIR "/artifacts/ui");
    // mkpath also succeeds when the folder already exists, so calling this before every file does
    // no harm.
    QDir().mkpath(dir);
    return dir;
}

QStringList UIScreenshot::save(QWidget &widget, const QString &name)
{
    const QPalette original = QApplication::palette();
    QStringList written;
    const std::pair<const char *, QPalette> variants[] = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (const auto &[suffix, palette] : variants) {
        QApplication::setPalette(palette);
        // Delivers the palette-change events before polishing and layout, so the grab below shows
        // the new colours.
        QCoreApplication::processEvents();
        widget.ensurePolished();
        if (widget.layout())
            widget.layout()->activate();
        // A second pass handles the events that polishing and the activated layout have posted.
        QCoreApplication::processEvents();
        const QString path =
            QDir(directory()).filePath(name + QLatin1Char('-') + QLatin1String(suffix) + QStringLiteral(".png"));
        const QPixmap shot = widget.grab();
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        // The path is listed even when the save check failed, so the result always has one entry
        // per palette.
        written << path;
    }
    // Restoring the palette and processing its events again leaves later tests with the palette
    // they started with.
    QApplication::setPalette(original);
    QCoreApplication::processEvents();
    return written;
}

QString UIScreenshot::saveAsShown(QWidget &widget, const QString &name)
{
    // Lets pending layout and paint events finish so the grab matches the widget's current state.
    QCoreApplication::processEvents();
    const QString path = QDir(directory()).filePath(name + QStringLiteral(".png"));
    const QPixmap shot = widget.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    return path;
}
