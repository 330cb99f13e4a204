/*
 * Builds the tray menu from a session controller and a set of callbacks. The session entry follows
 * the controller's stateChanged signal, switching between the Start and Stop text and its "symbol"
 * property. tintIcons renders every entry that has such a property in the menu's text colour, at
 * construction, on each state change and on each palette change. The setup entry stays hidden
 * until setSetupPending(true).
 */
#include "UI/TrayMenu.h"

#include "Session/SessionController.h"
#include "UI/UIStyle.h"

#include <QEvent>
#include <QKeySequence>

TrayMenu::TrayMenu(SessionController &session, Actions actions, QWidget *parent)
    : QMenu(parent)
{
    m_session = addAction(QString());
    connect(m_session, &QAction::triggered, &session, &SessionController::toggleSession);
    // Re-tints after changing the property, because the icon is rendered from the "symbol"
    // property only in tintIcons.
    const auto follow = [this](const SessionControllerState &state) {
        const bool idle = state.kind() == SessionControllerState::Kind::idle;
        m_session->setText(idle ? QStringLiteral("Start Session") : QStringLiteral("Stop Session"));
        m_session->setProperty("symbol", idle ? QStringLiteral("mic.fill") : QStringLiteral("stop.fill"));
        tintIcons();
    };
    // Applied once to the current state, since stateChanged reports only later changes.
    follow(session.state());
    connect(&session, &SessionController::stateChanged, this, follow);
    addSeparator();

    m_history = addAction(QStringLiteral("Session History"));
    m_history->setProperty("symbol", QStringLiteral("clock.arrow.circlepath"));
    connect(m_history, &QAction::triggered, this, [open = actions.openHistory] { open(); });
    m_settings = addAction(QStringLiteral("Settings…"));
    m_settings->setProperty("symbol", QStringLiteral("gearshape"));
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_settings, &QAction::triggered, this, [open = actions.openSettings] { open(); });
    // A lone "&" would be taken as a mnemonic and drawn as an underline.
    m_setup = addAction(QStringLiteral("Setup && Permissions…"));
    m_setup->setProperty("symbol", QStringLiteral("slider.horizontal.3"));
    m_setup->setVisible(false);
    // Only the setup callback is checked before it is called, so an empty one leaves the entry
    // doing nothing.
    connect(m_setup, &QAction::triggered, this, [open = actions.openSetup] {
        if (open)
            open();
    });
    addSeparator();
    m_quit = addAction(QStringLiteral("Quit Ponderly"));
    m_quit->setProperty("symbol", QStringLiteral("power"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quit, &QAction::triggered, this, [quit = actions.quit] { quit(); });
    tintIcons();
}

void TrayMenu::setSetupPending(bool pending)
{
    m_setup->setVisible(pending);
}

void TrayMenu::tintIcons()
{
    // Symbolic icons in the menu's own text colour, light or dark.
    const QColor color = palette().color(QPalette::Text);
    for (QAction *action : actions()) {
        const QString symbol = action->property("symbol").toString();
        // Separators and entries without a symbol keep the icon they have.
        if (!symbol.isEmpty())
            action->setIcon(UIStyle::symbol(symbol, color));
    }
}

void TrayMenu::changeEvent(QEvent *event)
{
    // A theme switch changes the menu's palette, so the icons are rendered again in the new text
    // colour before the base handling runs.
    if (event->type() == QEvent::PaletteChange)
        tintIcons();
    QMenu::changeEvent(event);
}
