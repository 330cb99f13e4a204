#pragma once

#include "Hotkeys/HotkeyCombo.h"
#include "Platform/GlobalShortcuts.h"

#include <QHash>
#include <QObject>

#include <functional>

// Binds the three global key combinations to their actions. The owner fills
// in `handlers` and registers the combinations; a press runs the action's
// handler on the main thread, after the native event dispatch has returned.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    // The raw value is also the identifier of the grab.
    enum class Action : quint32 { startStop = 1, escalateEcho = 2, escalateFull = 3 };

    // "startStop", "escalateEcho", "escalateFull"
    static QString name(Action action);

    explicit HotkeyManager(GlobalShortcuts &shortcuts = GlobalShortcuts::system(), QObject *parent = nullptr);
    ~HotkeyManager() override;

    // What each action runs; an action without an entry does nothing.
    QHash<Action, std::function<void()>> handlers;

    // Replaces the action's combination. The old one is released first, so
    // after a failure the action has no hot key; the failure is logged as
    // "[Ponderly] Failed to register hotkey <combo> for <action> (status <n>)".
    void registerCombo(const HotkeyCombo &combo, Action action);
    // Does nothing when the action has no combination.
    void unregister(Action action);
    bool isRegistered(Action action) const;

private:
    void dispatch(quint32 id);

    GlobalShortcuts &m_shortcuts;
    QHash<Action, GlobalShortcuts::Reference> m_registered;
};
