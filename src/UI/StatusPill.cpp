/*
 * Draws a small capsule holding one capitalised word for the session controller's state, tinted
 * with a system colour. setState stores the state and the silence flag, and derives the word,
 * which is also the accessible name. It then asks for a new layout and a repaint, since the width
 * follows the word. wordColor derives the tint from the stored state on each paint. word and color
 * are static mappings, so equal inputs always give the same text and tint.
 */
#include "UI/StatusPill.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int horizontalInset = 8;
constexpr int verticalInset = 3;
} // namespace

StatusPill::StatusPill(QWidget *parent)
    : QWidget(parent)
{
    // A fixed size policy makes the pill take exactly its sizeHint, which follows the current
    // word.
    setFont(UIStyle::font(UIStyle::TextStyle::caption2, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Starts in the idle state, so the word and the accessible name are set before the first
    // paint.
    setState(SessionControllerState::idle(), false);
}

QString StatusPill::word(const SessionControllerState &state, bool pausedForSilence)
{
    switch (state.kind()) {
    case SessionControllerState::Kind::listening:
        return pausedForSilence ? QStringLiteral("PAUSED") : QStringLiteral("LISTENING");
    case SessionControllerState::Kind::escalating:
        return QStringLiteral("THINKING");
    case SessionControllerState::Kind::speaking:
        return QStringLiteral("SPEAKING");
    case SessionControllerState::Kind::idle:
        return QStringLiteral("IDLE");
    }
    return {};
}

std::optional<UIStyle::SystemColor> StatusPill::color(const SessionControllerState &state, bool pausedForSilence)
{
    switch (state.kind()) {
    case SessionControllerState::Kind::listening:
        // Listening splits on the silence flag: orange while paused for silence, green otherwise.
        // Every other state ignores the flag.
        return pausedForSilence ? UIStyle::SystemColor::orange : UIStyle::SystemColor::green;
    case SessionControllerState::Kind::escalating:
    case SessionControllerState::Kind::speaking:
        return UIStyle::SystemColor::blue;
    case SessionControllerState::Kind::idle:
        // Idle has no system colour; wordColor then falls back to the secondary foreground level.
        return std::nullopt;
    }
    return std::nullopt;
}

void StatusPill::setState(const SessionControllerState &state, bool pausedForSilence)
{
    m_state = state;
    m_paused = pausedForSilence;
    m_word = word(state, pausedForSilence);
    setAccessibleName(m_word);
    // updateGeometry comes with update because a longer word, such as LISTENING after IDLE, needs
    // a wider pill from the layout.
    updateGeometry();
    update();
}

QColor StatusPill::wordColor() const
{
    const auto systemColor = color(m_state, m_paused);
    return systemColor ? UIStyle::color(*systemColor, palette())
                       : UIStyle::foreground(UIStyle::Level::secondary, palette());
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The word's advance plus 8 on each side, and one line plus 3 above and below: a 60-pixel word
    // on a 13-pixel line gives 76 × 19.
    return QSize(metrics.horizontalAdvance(m_word) + 2 * horizontalInset, metrics.height() + 2 * verticalInset);
}

void StatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = wordColor();
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    // A corner radius of half the height gives the rounded rectangle semicircular ends.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // The secondary colour is already translucent; 20 % is of full strength.
    QColor fill = c;
    // Scales the colour's own alpha: a colour at 0.6 alpha fills at 0.12.
    fill.setAlphaF(float(c.alphaF() * 0.2));
    painter.fillPath(capsule, fill);
    painter.setPen(c);
    painter.setFont(font());
    // The pen keeps the unscaled colour, so the word stands at full strength over its faint fill.
    // It is centred in the whole rect, while the fill uses the inset one.
    painter.drawText(rect(), Qt::AlignCenter, m_word);
}
