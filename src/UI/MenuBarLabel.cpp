/*
 * Keeps the system tray icon and its tooltip in step with the session controller's state. The
 * constructor connects the controller's state and pause signals, and an application-wide event
 * filter for palette changes, to refresh, which rebuilds the icon from the current state and the
 * application palette and resets the tooltip. Static helpers turn a state into a symbol name, a
 * spoken label and an icon-theme name. icon wraps these in a private icon engine that gives
 * name-loading trays the theme name and draws an outlined glyph on demand for trays that show
 * pixels.
 */
#include "UI/MenuBarLabel.h"

#include "Session/SessionController.h"
#include "UI/LogoMark.h"
#include "UI/UIStyle.h"

#include <QApplication>
#include <QEvent>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

MenuBarLabel::MenuBarLabel(SessionController &session, QSystemTrayIcon &tray, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_tray(&tray)
{
    connect(&session, &SessionController::stateChanged, this, &MenuBarLabel::refresh);
    connect(&session, &SessionController::isPausedForSilenceChanged, this, &MenuBarLabel::refresh);
    // Light and dark trays need the icon redrawn in the new text colour.
    qApp->installEventFilter(this);
    // Run once here so the tray shows the current state before any signal arrives.
    refresh();
}

std::optional<QString> MenuBarLabel::symbol(const SessionControllerState &state, bool pausedForSilence)
{
    // The pause flag only matters while listening; idle gives no symbol, which makes the engine
    // draw the logo. The return after the switch covers a kind outside the listed enumerators.
    switch (state.kind()) {
    case SessionControllerState::Kind::idle:
        return std::nullopt;
    case SessionControllerState::Kind::listening:
        return pausedForSilence ? QStringLiteral("waveform.slash") : QStringLiteral("waveform");
    case SessionControllerState::Kind::escalating:
        return QStringLiteral("ellipsis.bubble");
    case SessionControllerState::Kind::speaking:
        return QStringLiteral("speaker.wave.2");
    }
    return std::nullopt;
}

QString MenuBarLabel::accessibilityLabel(const SessionControllerState &state)
{
    switch (state.kind()) {
    case SessionControllerState::Kind::idle:
        return QStringLiteral("Ponderly — idle");
    case SessionControllerState::Kind::listening:
        // A listening state that carries no mode is named as silent mode.
        return QStringLiteral("Ponderly — listening (") + displayName(state.mode().value_or(SessionMode::silent))
               + QStringLiteral(")");
    case SessionControllerState::Kind::escalating:
        return QStringLiteral("Ponderly — thinking");
    case SessionControllerState::Kind::speaking:
        return QStringLiteral("Ponderly — speaking");
    }
    return {};
}

QString MenuBarLabel::iconName(const SessionControllerState &state, bool pausedForSilence)
{
    if (const auto name = symbol(state, pausedForSilence))
        return UIStyle::iconName(*name);
    // Only idle has no symbol, so only idle falls back to the application's own symbolic logo
    // name.
    return QStringLiteral("app.ponderly.Ponderly-symbolic");
}

namespace {

// The tray's own colours are unknown: a StatusNotifier host loads the
// symbolic icon by name and recolours it for its panel; an XEmbed tray
// shows the pixels, so the glyph (in the text colour) carries an outline
// in the window colour, one of which contrasts with any panel.
class TrayIconEngine final : public QIconEngine {
public:
    TrayIconEngine(std::optional<QString> symbol, QString name, QColor glyph, QColor outline)
        : m_symbol(std::move(symbol))
        , m_name(std::move(name))
        , m_glyph(glyph)
        , m_outline(outline)
    {
    }

    QString iconName() override { return m_name; }
    // Copies the engine by value, so each clone carries its own symbol, name and both colours.
    QIconEngine *clone() const override { return new TrayIconEngine(*this); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // The sizes offered to the tray; pixmap still draws whatever size it is asked for.
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}};
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The pixmap is square on the smaller side. Side 48 gives ring 3 and inner 42, so the
        // outline image is stamped at the 48 offsets of a 7×7 square around the glyph's origin,
        // then the glyph goes on top, leaving a 3-pixel halo; side 22 gives ring 1 and an 8-stamp
        // halo.
        const int side = std::max(1, std::min(size.width(), size.height()));
        // Leave room for the outline inside the square.
        const int ring = std::max(1, side / 16);
        const int inner = side - 2 * ring;
        const QImage glyph = shape(inner, m_glyph);
        const QImage outline = shape(inner, m_outline);
        QPixmap out(side, side);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        for (int dx = -ring; dx <= ring; ++dx)
            for (int dy = -ring; dy <= ring; ++dy)
                if (dx != 0 || dy != 0)
                    painter.drawImage(ring + dx, ring + dy, outline);
        painter.drawImage(ring, ring, glyph);
        return out;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Builds a pixmap at the target rectangle's size and draws it into that rectangle.
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

private:
    // A symbol pixmap when the engine has a symbol, the logo otherwise, both square of `side` and
    // in `color`.
    QImage shape(int side, const QColor &color) const
    {
        if (m_symbol)
            return UIStyle::symbolPixmap(*m_symbol, side, color).toImage();
        return LogoMark::image(side, color);
    }

    std::optional<QString> m_symbol;
    QString m_name;
    QColor m_glyph;
    QColor m_outline;
};

} // namespace

QIcon MenuBarLabel::icon(const SessionControllerState &state, bool pausedForSilence, const QPalette &palette)
{
    // The palette's text colour becomes the glyph and its window colour the outline.
    return QIcon(new TrayIconEngine(symbol(state, pausedForSilence), iconName(state, pausedForSilence),
                                    palette.color(QPalette::WindowText), palette.color(QPalette::Window)));
}

void MenuBarLabel::refresh()
{
    // m_tray is a QPointer, so after the tray icon is destroyed it reads null and refresh does
    // nothing.
    if (!m_tray)
        return;
    const SessionControllerState state = m_session.state();
    m_tray->setIcon(icon(state, m_session.isPausedForSilence(), QApplication::palette()));
    // Tooltips are rich text where they look like it; the label is fixed
    // text with no markup.
    m_tray->setToolTip(accessibilityLabel(state));
}

bool MenuBarLabel::eventFilter(QObject *watched, QEvent *event)
{
    // Only the application's own palette change redraws; the base filter is still called, which
    // does not filter the event out.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return QObject::eventFilter(watched, event);
}
