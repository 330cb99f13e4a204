#pragma once

#include "UI/SettingsView.h"

#include <QWidget>

// The "Ponderly Settings" window around the settings view. It is never
// smaller than the pane shown needs as it is now: a pane grows after the
// window opens (another tab, a second button, a longer note) and with the
// desktop's fonts, which differ between Qt's platforms on one desktop.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(AppState &app, SettingsView::Hooks hooks, QWidget *parent = nullptr);

    SettingsView *view() const { return m_view; }

private:
    SettingsView *m_view = nullptr;
};
