/*
 * Checks the UIStyle helpers that turn symbol names into tinted icons, scale text styles from the
 * application font, and pick system and foreground colours from a palette. The two local helpers
 * compute WCAG relative luminance and contrast ratio, so colour checks share one measure. AppLook
 * records the application palette and font when built and puts them back when destroyed, so a test
 * can change them freely. The symbol test also saves a screenshot sheet of every symbol beside its
 * name.
 */
#include "UI/UIStyle.h"

#include "support/UIScreenshot.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QGridLayout>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Relative luminance as WCAG defines it for sRGB: each channel is linearised, then weighted
// green-heavy, giving 0 for black and 1 for white.
double luminance(const QColor &c)
{
    // Linearises one sRGB channel in 0..1. Small values are divided by 12.92, and larger ones go
    // through the 2.4 power curve, so 0.5 becomes about 0.214.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The ratio does not depend on argument order and runs from 1 (same colour) to 21 (black on
    // white: 1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Restores the application palette and font a test changed.
struct AppLook {
    // Captured when the object is built, before the test changes anything.
    QPalette palette = QApplication::palette();
    QFont font = QApplication::font();
    ~AppLook()
    {
        QApplication::setPalette(palette);
        QApplication::setFont(font);
    }
};

} // namespace

TEST(UIStyle, everySymbolTheViewsNameResolvesToItsOwnThemeIcon)
{
    // The symbol names of the popover, onboarding, history and settings views.
    const QStringList used{"mic.fill",
                           "arrow.down.circle",
                           "clock.arrow.circlepath",
                           "gearshape",
                           "power",
                           "pause.circle",
                           "doc.on.doc",
                           "checkmark",
                           "quote.bubble",
                           "bubble.left.and.bubble.right",
                           "stop.fill",
                           "speaker.wave.2.fill",
                           "speaker.wave.2",
                           "stop.circle",
                           "exclamationmark.triangle.fill",
                           "waveform",
                           "waveform.slash",
                           "ellipsis.bubble",
                           "checkmark.circle.fill",
                           "circle",
                           "xmark.circle.fill",
                           "clock",
                           "moon.zzz",
                           "bird",
                           "sidebar.left",
                           "arrow.clockwise",
                           "trash",
                           "square.and.arrow.up",
                           "pencil",
                           "pencil.circle.fill",
                           "doc.text",
                           "slider.horizontal.3",
                           "brain",
                           "wrench.and.screwdriver",
                           "keyboard",
                           "plus",
                           "minus",
                           "key.fill",
                           "play.circle"};
    QSet<QString> iconNames;
    for (const QString &symbol : used) {
        SCOPED_TRACE(symbol.toStdString());
        // Each symbol must resolve to a theme icon name that no earlier symbol took.
        const QString name = UIStyle::iconName(symbol);
        ASSERT_FALSE(name.isEmpty());
        // Two symbols on one icon would make states look alike (copy vs copied).
        EXPECT_FALSE(iconNames.contains(name)) << name.toStdString();
        iconNames.insert(name);
        // Both the sized pixmap with no tint and the tinted icon must draw something for every
        // listed symbol.
        EXPECT_FALSE(UIStyle::symbolPixmap(symbol, 16, {}).isNull()) << name.toStdString();
        EXPECT_FALSE(UIStyle::symbol(symbol, Qt::red).isNull());
    }
    // The list must be as long as UIStyle's own list, so a symbol added there but not here makes
    // this fail.
    EXPECT_EQ(UIStyle::symbolNames().size(), used.size());

    // A sheet of every symbol beside its name, to judge the choices by eye.
    QWidget sheet;
    auto *grid = new QGridLayout(&sheet);
    for (qsizetype i = 0; i < used.size(); ++i) {
        auto *icon = new QLabel;
        UIStyle::setSymbol(icon, used[i], 16);
        auto *name = new QLabel(used[i]);
        // Three symbols per row, each taking an icon column and a name column. For example, i = 4
        // lands in row 1, columns 2 and 3.
        grid->addWidget(icon, int(i / 3), int(i % 3) * 2);
        grid->addWidget(name, int(i / 3), int(i % 3) * 2 + 1);
    }
    UIScreenshot::save(sheet, "symbols");
    // An unknown symbol gives an empty icon name and a null icon rather than a fallback.
    EXPECT_TRUE(UIStyle::iconName("no.such.symbol").isEmpty());
    EXPECT_TRUE(UIStyle::symbol("no.such.symbol").isNull());
}

TEST(UIStyle, tintedSymbolIsDrawnOnlyInTheTint)
{
    const QColor tint(0x12, 0x9A, 0x34);
    // The tint is an arbitrary green, chosen so any stray colour shows up.
    const QImage image = UIStyle::symbolPixmap("mic.fill", 24, tint).toImage();
    ASSERT_EQ(image.width(), 24);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Partly transparent edge pixels are skipped, so only solid pixels are held to the
            // exact tint.
            if (c.alpha() < 250)
                continue;
            ++opaque;
            EXPECT_EQ(c.rgb(), tint.rgb()) << x << "," << y;
        }
    }
    // Requires more than 20 solid pixels, so an empty image cannot pass the colour check without
    // drawing anything.
    EXPECT_GT(opaque, 20);
}

TEST(UIStyle, textStylesFollowTheApplicationFont)
{
    AppLook restore;
    // Three base sizes, small, ordinary and large, show the styles scale with the application font
    // and are not fixed sizes.
    for (double base : {9.0, 11.0, 20.0}) {
        QFont font = QApplication::font();
        font.setPointSizeF(base);
        QApplication::setFont(font);
        SCOPED_TRACE(base);
        const auto size = [](UIStyle::TextStyle s) { return UIStyle::font(s).pointSizeF(); };
        // Body text is exactly the application font size, and the other styles sit above or below
        // it.
        EXPECT_DOUBLE_EQ(size(UIStyle::TextStyle::body), base);
        EXPECT_GT(size(UIStyle::TextStyle::title2), base);
        EXPECT_LT(size(UIStyle::TextStyle::subheadline), base);
        EXPECT_LT(size(UIStyle::TextStyle::caption), size(UIStyle::TextStyle::callout));
        EXPECT_LT(size(UIStyle::TextStyle::caption2), size(UIStyle::TextStyle::caption));
        EXPECT_EQ(UIStyle::font(UIStyle::TextStyle::headline).weight(), QFont::DemiBold);
        // The monospaced variant keeps its style's size.
        EXPECT_DOUBLE_EQ(UIStyle::monospacedFont(UIStyle::TextStyle::callout).pointSizeF(),
                         size(UIStyle::TextStyle::callout));
    }
}

TEST(UIStyle, systemColoursReadOnLightAndDarkWindows)
{
    using C = UIStyle::SystemColor;
    for (const QPalette &palette : {UIScreenshot::lightPalette(), UIScreenshot::darkPalette()}) {
        const QColor window = palette.color(QPalette::Window);
        SCOPED_TRACE(UIStyle::isDark(palette) ? "dark" : "light");
        for (C c : {C::red, C::orange, C::green, C::blue, C::yellow}) {
            SCOPED_TRACE(int(c));
            // Each system colour needs at least 3:1 contrast against the window of both the light
            // and the dark screenshot palettes.
            EXPECT_GE(contrast(UIStyle::color(c, palette), window), 3.0);
        }
    }
    // The overload taking a darkness flag gives a different green for dark than for light.
    EXPECT_NE(UIStyle::color(C::green, false), UIStyle::color(C::green, true));
}

TEST(UIStyle, levelsAreTheTextColourAtFallingOpacity)
{
    using L = UIStyle::Level;
    const QPalette palette = UIScreenshot::darkPalette();
    // Starts just above 1, so primary, which must be fully opaque, still passes the
    // strictly-falling check.
    double previous = 1.01;
    for (L level : {L::primary, L::secondary, L::tertiary, L::quaternary}) {
        const QColor c = UIStyle::foreground(level, palette);
        // Every level keeps the palette's text RGB and differs only in alpha.
        EXPECT_EQ(c.rgb(), palette.color(QPalette::WindowText).rgb());
        EXPECT_LT(c.alphaF(), previous);
        previous = c.alphaF();
    }
    EXPECT_DOUBLE_EQ(UIStyle::foreground(L::primary, palette).alphaF(), 1.0);
}

TEST(UIStyle, styledWidgetsFollowAPaletteSwitch)
{
    AppLook restore;
    QApplication::setPalette(UIScreenshot::lightPalette());
    QWidget window;
    auto *label = new QLabel("text", &window);
    auto *button = new QToolButton(&window);
    UIStyle::setText(label, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    UIStyle::setSymbol(button, "doc.on.doc");
    // Colour and icon as styled under the light palette, for comparison after the switch.
    const QColor lightText = label->palette().color(QPalette::WindowText);
    const QImage lightIcon = button->icon().pixmap(16).toImage();

    QApplication::setPalette(UIScreenshot::darkPalette());
    // Lets the widgets receive the palette change before they are read again.
    QCoreApplication::processEvents();
    const QColor darkText = label->palette().color(QPalette::WindowText);
    EXPECT_NE(lightText.rgb(), darkText.rgb());
    EXPECT_EQ(darkText, UIStyle::foreground(UIStyle::Level::secondary, UIScreenshot::darkPalette()));
    // The symbol is redrawn in the new palette's colours.
    EXPECT_NE(button->icon().pixmap(16).toImage(), lightIcon);
    // The rest of the palette is still inherited.
    EXPECT_EQ(label->palette().color(QPalette::Window), UIScreenshot::darkPalette().color(QPalette::Window));

    // A symbol set again replaces the earlier one, also after a switch.
    UIStyle::setSymbol(button, "checkmark");
    const QImage checkmark = button->icon().pixmap(16).toImage();
    // Switching to light and back to dark gives the same palette, so after the round trip the icon
    // must still be the checkmark and not the earlier symbol.
    QApplication::setPalette(UIScreenshot::lightPalette());
    QApplication::setPalette(UIScreenshot::darkPalette());
    EXPECT_EQ(button->icon().pixmap(16).toImage(), checkmark);
}
