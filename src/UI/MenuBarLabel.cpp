#include "UI/MenuBarLabel.h"

#include "Session/SessionController.h"
#include "UI/LogoMark.h"
#include "UI/UIStyle.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QSystemTrayIcon>

MenuBarLabel::MenuBarLabel(SessionController &session, QSystemTrayIcon &tray, QObject *parent)
    : QObject(parent), m_session(session), m_tray(&tray)
{
    connect(&session, &SessionController::stateChanged, this, &MenuBarLabel::refresh);
    connect(&session, &SessionController::isPausedForSilenceChanged, this, &MenuBarLabel::refresh);
    // Light and dark trays need the icon redrawn in the new text colour.
    qApp->installEventFilter(this);
    refresh();
}

std::optional<QString> MenuBarLabel::symbol(const SessionControllerState &state, bool pausedForSilence)
{
    switch (state.kind()) {
    case SessionControllerState::Kind::idle: return std::nullopt;
    case SessionControllerState::Kind::listening:
        return pausedForSilence ? QStringLiteral("waveform.slash") : QStringLiteral("waveform");
    case SessionControllerState::Kind::escalating: return QStringLiteral("ellipsis.bubble");
    case SessionControllerState::Kind::speaking: return QStringLiteral("speaker.wave.2");
    }
    return std::nullopt;
}

QString MenuBarLabel::accessibilityLabel(const SessionControllerState &state)
{
    switch (state.kind()) {
    case SessionControllerState::Kind::idle: return QStringLiteral("Ponderly — idle");
    case SessionControllerState::Kind::listening:
        return QStringLiteral("Ponderly — listening (") + displayName(state.mode().value_or(SessionMode::silent))
               + QStringLiteral(")");
    case SessionControllerState::Kind::escalating: return QStringLiteral("Ponderly — thinking");
    case SessionControllerState::Kind::speaking: return QStringLiteral("Ponderly — speaking");
    }
    return {};
}

QIcon MenuBarLabel::icon(const SessionControllerState &state, bool pausedForSilence, const QPalette &palette)
{
    const QColor color = palette.color(QPalette::WindowText);
    if (const auto name = symbol(state, pausedForSilence))
        return UIStyle::symbol(*name, color);
    QIcon logo;
    for (int side : {16, 18, 22, 24, 32, 36, 48})
        logo.addPixmap(QPixmap::fromImage(LogoMark::image(side, color)));
    return logo;
}

void MenuBarLabel::refresh()
{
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
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return QObject::eventFilter(watched, event);
}
