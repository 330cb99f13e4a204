#pragma once

#include "Session/SessionControllerState.h"

#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPointer>

#include <optional>

class QSystemTrayIcon;
class SessionController;

// The tray icon's face: the logo while no session runs, a symbol for
// listening (crossed out while paused), thinking and speaking, and the
// state in words as its tooltip (what a screen reader says for it).
class MenuBarLabel : public QObject {
    Q_OBJECT

public:
    MenuBarLabel(SessionController &session, QSystemTrayIcon &tray, QObject *parent = nullptr);

    // The symbol shown; none means the logo.
    static std::optional<QString> symbol(const SessionControllerState &state, bool pausedForSilence);
    // "Ponderly — idle", "Ponderly — listening (Echo)", …
    static QString accessibilityLabel(const SessionControllerState &state);
    // The icon theme's name for a state: the symbolic logo while idle, the
    // symbol's freedesktop icon otherwise.
    static QString iconName(const SessionControllerState &state, bool pausedForSilence);
    // The icon for a state: named as above, for trays that load icons by
    // name and tint symbolic ones; drawn in the palette's text colour with
    // an outline in its window colour for trays that show the pixels.
    static QIcon icon(const SessionControllerState &state, bool pausedForSilence, const QPalette &palette);

public slots:
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SessionController &m_session;
    QPointer<QSystemTrayIcon> m_tray;
};
