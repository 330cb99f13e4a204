/*
 * A proxy style that draws with the base style first and then adds to it. It puts outlines on
 * check and radio indicators and on progress-bar grooves in dark palettes, and it paints its own
 * fill and text colour on checked, non-flat push buttons. The colours come from relative luminance
 * and contrast ratio. selectedFill moves the highlight's HSL lightness step by step until the fill
 * clears the thresholds against its neighbours, and selectedText then picks a readable text colour
 * for that fill. install wraps a fresh copy of the current style, and does so only once.
 */
#include "UI/ContrastStyle.h"

#include "UI/UIStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace {

// Draws nothing in a light palette. The half-pixel inset puts the 1 px antialiased line on pixel
// centres inside `rect`. save/restore keeps the pen and brush from leaking into the rest of the
// painting.
void outline(const QStyleOption *option, QPainter *painter, const QRectF &rect, double radius)
{
    if (!UIStyle::isDark(option->palette))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(UIStyle::foreground(UIStyle::Level::secondary, option->palette), 1));
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter->restore();
}

double luminance(const QColor &color)
{
    // Linearizes each sRGB channel. White gives luminance 1 and black 0, so their ratio is (1 +
    // 0.05) / (0 + 0.05) = 21.
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// WCAG 2.1's least contrasts: for the parts of a control that must be
// seen, and for text.
constexpr double distinct = 3.0;
constexpr double readable = 4.5;

} // namespace

double ContrastStyle::contrastRatio(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    // Taking max and min makes the ratio independent of argument order; equal colours give 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ContrastStyle::selectedFill(const QPalette &palette)
{
    // The selection colour, moved away from the unchecked buttons (and the
    // window they sit on) in lightness until it stands out from both. On a
    // light window it darkens, which also keeps the selection's own text
    // colour readable on it.
    // Styles shade an unchecked button's face away from the button colour
    // (lighter on a dark window); the fill must stand out from all of it.
    const QColor button = palette.color(QPalette::Button);
    // A button darker than luminance 0.2 is treated as sitting on a dark window, so the fill is
    // lightened; otherwise it is darkened.
    const bool lighten = luminance(button) < 0.2;
    const QColor face = lighten ? button.lighter(150) : button.darker(125);
    const QColor neighbours[] = {button, face, palette.color(QPalette::Window)};
    const QColor text = palette.color(QPalette::HighlightedText);
    QColor fill = palette.color(QPalette::Highlight).toHsl();
    // At most 100 steps of 0.01 lightness, which is enough to reach either end from any starting
    // point. If no lightness meets the thresholds, the fill ends clamped at 0 or 1.
    for (int step = 0; step < 100; ++step) {
        const bool standsOut = std::all_of(std::begin(neighbours), std::end(neighbours),
                                           [&fill](const QColor &c) { return contrastRatio(fill, c) >= distinct; });
        // The text contrast is checked only when darkening; on a lightened fill, selectedText
        // chooses a readable text colour instead.
        if (standsOut && (lighten || contrastRatio(fill, text) >= readable))
            break;
        const float lightness = std::clamp(fill.lightnessF() + (lighten ? 0.01f : -0.01f), 0.0f, 1.0f);
        fill.setHslF(fill.hslHueF(), fill.hslSaturationF(), lightness);
    }
    return fill.toRgb();
}

QColor ContrastStyle::selectedText(const QPalette &palette)
{
    const QColor fill = selectedFill(palette);
    const QColor text = palette.color(QPalette::HighlightedText);
    if (contrastRatio(fill, text) >= readable)
        return text;
    // When the highlight's text colour is too faint on the fill, white or black is used, whichever
    // contrasts more.
    return contrastRatio(fill, Qt::white) >= contrastRatio(fill, Qt::black) ? QColor(Qt::white) : QColor(Qt::black);
}

ContrastStyle::ContrastStyle(QStyle *base)
    : QProxyStyle(base)
{
}

void ContrastStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    // The base style draws first, and the outline goes on top of what it drew.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_IndicatorCheckBox)
        outline(option, painter, option->rect, 2);
    else if (element == PE_IndicatorRadioButton)
        outline(option, painter, option->rect, option->rect.height() / 2.0);
}

void ContrastStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    if (element == CE_PushButton) {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        // Only checked, non-flat buttons are drawn here; every other element falls through to the
        // base style below.
        if (button && (button->state & State_On) && !(button->features & QStyleOptionButton::Flat)) {
            QStyleOptionButton selected(*button);
            // The bevel is drawn as a raised, unchecked button, so the base style's darker checked
            // shade never shows under the fill.
            selected.state &= ~(State_On | State_Sunken);
            selected.state |= State_Raised;
            proxy()->drawControl(CE_PushButtonBevel, &selected, painter, widget);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(selectedFill(option->palette));
            // The fill is inset one pixel on each side, inside the bevel's edge.
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
            painter->restore();
            // The label is drawn with the copied option, whose ButtonText is swapped for the
            // readable colour.
            selected.palette.setColor(QPalette::ButtonText, selectedText(option->palette));
            proxy()->drawControl(CE_PushButtonLabel, &selected, painter, widget);
            if (button->state & State_HasFocus) {
                QStyleOptionFocusRect focus;
                // Copies only the shared QStyleOption part of the button's option, such as its
                // state and palette, into the focus option.
                focus.QStyleOption::operator=(*button);
                focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
                proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
            }
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_ProgressBarGroove)
        outline(option, painter, option->rect, 2);
}

void ContrastStyle::install()
{
    // Stops the style from being wrapped twice.
    if (qobject_cast<ContrastStyle *>(QApplication::style()))
        return;
    // The base is a new style made by name rather than the current object. The application takes
    // ownership of the proxy.
    QApplication::setStyle(new ContrastStyle(QStyleFactory::create(QApplication::style()->name())));
}
