// Check boxes, radio buttons and progress bars stand out from a dark window.

#include "UI/ContrastStyle.h"

#include "support/UIScreenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// How far the most distinct pixel of `widget`'s drawing lies from the
// window colour, in lightness.
float strongestContrast(QWidget &widget, const QColor &window)
{
    const QImage drawn = widget.grab().toImage();
    float strongest = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            strongest = std::max(strongest, std::abs(drawn.pixelColor(x, y).lightnessF() - window.lightnessF()));
    return strongest;
}

} // namespace

TEST(ContrastStyle, ControlsStandOutFromADarkWindow)
{
    ContrastStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette dark = UIScreenshot::darkPalette();
    QWidget sheet;
    sheet.setStyle(&style);
    auto *stack = new QVBoxLayout(&sheet);
    // No label: only the control itself is measured.
    auto *check = new QCheckBox;
    auto *radio = new QRadioButton;
    auto *progress = new QProgressBar;
    progress->setTextVisible(false);
    progress->setValue(0);
    for (QWidget *control : std::initializer_list<QWidget *>{check, radio, progress}) {
        control->setStyle(&style);
        stack->addWidget(control);
    }
    sheet.setPalette(dark);
    sheet.resize(240, 120);
    sheet.show();
    for (QWidget *control : std::initializer_list<QWidget *>{check, radio, progress}) {
        SCOPED_TRACE(control->metaObject()->className());
        EXPECT_GT(strongestContrast(*control, dark.color(QPalette::Window)), 0.3f);
    }

    auto *labelled = new QCheckBox(QStringLiteral("Launch Ponderly at login"));
    labelled->setStyle(&style);
    stack->addWidget(labelled);
    auto *half = new QProgressBar;
    half->setStyle(&style);
    half->setValue(40);
    stack->addWidget(half);
    sheet.setPalette(QPalette());
    UIScreenshot::save(sheet, "controls-contrast");
}
