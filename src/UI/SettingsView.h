#pragma once

#include "Support/LoginItem.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class CustomKeybindings;
class QAbstractButton;
class QVBoxLayout;
class SaveDialog;

// The content of the "Ponderly Settings" window: a bar of five tabs
// (Ctrl+1 … Ctrl+5) over the pane of the selected one. Each pane is built
// afresh whenever its tab is selected, so none keeps view state across a
// switch; the view starts on Behavior whenever it is created.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { behavior, model, mcp, voice, hotkeys };

    static QList<Tab> allTabs();
    static QString rawValue(Tab tab);
    // Exactly the five raw values name a tab.
    static std::optional<Tab> tab(const QString &rawValue);
    static QString title(Tab tab);
    static QString symbol(Tab tab);

    // What the window's scene supplies besides the application object.
    struct Hooks {
        std::function<void()> showSetup; // opens the setup window
        SaveDialog *saveDialog = nullptr; // the desktop's dialog when null
        std::function<LoginItem::Status()> loginStatus; // the autostart entry's when empty
        // The language-model backend the Model pane follows, as a QObject
        // publishing its model state; the application object's when null.
        QObject *modelBackend = nullptr;
        // The desktop's custom shortcuts the Hotkeys pane offers to add the
        // commands to, asked each time the pane opens; none when empty or null.
        std::function<std::shared_ptr<CustomKeybindings>()> desktopKeybindings;
    };

    static constexpr int smallestWidth = 480, smallestHeight = 420, idealWidth = 560, idealHeight = 520;

    SettingsView(AppState &app, Hooks hooks, QWidget *parent = nullptr);

    Tab selectedTab() const { return m_tab; }
    void select(Tab tab);
    QWidget *pane() const { return m_pane; }
    QAbstractButton *tabButton(Tab tab) const { return m_buttons.value(tab); }

    QSize sizeHint() const override;
    // At least the smallest size, and what the pane shown needs now.
    QSize minimumSizeHint() const override;

private:
    QWidget *makePane(Tab tab);

    AppState &m_app;
    Hooks m_hooks;
    Tab m_tab = Tab::behavior;
    QHash<Tab, QAbstractButton *> m_buttons;
    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<QWidget> m_pane;
};
