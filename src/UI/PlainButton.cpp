/*
 * Paints a borderless button by hand: an optional symbol as tall as the font's line, then
 * single-line text, both in one colour chosen by enabled state and look. Enter and leave events
 * keep a hover flag that drives the plain look's rounded highlight and the link look's underline.
 * The focus ring depends on the focus reason recorded in focusInEvent.
 */
#include "UI/PlainButton.h"

#include "UI/UIStyle.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// Pixels between symbol and text, shared by sizeHint and paintEvent so that measured and drawn
// widths agree.
constexpr int iconGap = 6;
}

PlainButton::PlainButton(const QString &text, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PlainButton::setLook(Look look)
{
    m_look = look;
    // A link grows no wider than its text.
    if (look == Look::link)
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    update();
}

QSize PlainButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int iconSide = metrics.height();
    // Worked example: text 80 px wide in a font 16 px high, with a symbol, gives 80 + 4 + 16 + 6 =
    // 106 px wide and 22 px tall.
    int width = metrics.horizontalAdvance(text()) + 4;
    if (!m_symbol.isEmpty())
        width += iconSide + iconGap;
    return QSize(width, metrics.height() + 6);
}

QColor PlainButton::textColor() const
{
    if (!isEnabled())
        return UIStyle::foreground(UIStyle::Level::tertiary, palette());
    if (m_look == Look::link)
        return UIStyle::accent(palette());
    return palette().color(QPalette::WindowText);
}

void PlainButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if ((m_hovered || isDown()) && isEnabled() && m_look == Look::plain) {
        QPainterPath background;
        // Widened by 2 px on each side; being pressed doubles the opacity from 0.07 to 0.14.
        background.addRoundedRect(QRectF(rect()).adjusted(-2, 0, 2, 0), 5, 5);
        painter.fillPath(background,
                         UIStyle::withOpacity(palette().color(QPalette::WindowText), isDown() ? 0.14 : 0.07));
    }
    const QColor color = textColor();
    const QFontMetrics metrics(font());
    int x = 2;
    if (!m_symbol.isEmpty()) {
        const int side = metrics.height();
        const QPixmap pixmap = UIStyle::symbolPixmap(m_symbol, side, color, devicePixelRatioF());
        // Vertically centred: in a button 30 px high, a 16 px symbol sits at y = 7.
        painter.drawPixmap(QPoint(x, (height() - side) / 2), pixmap);
        x += side + iconGap;
    }
    painter.setPen(color);
    QFont f = font();
    f.setUnderline(m_look == Look::link && m_hovered);
    painter.setFont(f);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(UIStyle::accent(palette()), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

void PlainButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PlainButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PlainButton::focusInEvent(QFocusEvent *event)
{
    // Mouse clicks and any other focus reason clear the flag, so the ring stays hidden for them.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}
