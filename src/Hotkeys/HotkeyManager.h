#pragma once

#include "Models/HotkeyCombo.h"
#include "Platform/GlobalShortcuts.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

// Binds the three global key combinations to their actions. The owner fills
// in `handlers` and registers the combinations; a press runs the action's
// handler on the main thread, after the native event dispatch has returned.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    // The raw value is also the identifier of the grab.
    enum class Action : quint32 { startStop = 1, escalateEcho = 2, escalateFull = 3 };
    Q_ENUM(Action)

    // "startStop", "escalateEcho", "escalateFull"
    static QString name(Action action);
    // What the desktop's own shortcut settings list the action as.
    static QString description(Action action);

    explicit HotkeyManager(GlobalShortcuts &shortcuts, QObject *parent = nullptr);
    ~HotkeyManager() override;

    // What each action runs; an action without an entry does nothing.
    QHash<Action, std::function<void()>> handlers;

    // Replaces the action's combination. The old one is released first, so
    // after a failure the action has no hot key; the failure is logged as
    // "[Ponderly] Failed to register hotkey <combo> for <action> (status <n>)".
    // A combination the desktop failed is registered again when the
    // desktop's service comes back.
    void registerCombo(const HotkeyCombo &combo, Action action);
    // Does nothing when the action has no combination.
    void unregister(Action action);
    bool isRegistered(Action action) const;
    // Whether a press of the action's hot key reaches us: it is registered,
    // and where the desktop chooses the keys, it has said which key it gave
    // (an empty one is none).
    bool isBound(Action action) const;

    // The combination last registered for the action, bound or not.
    std::optional<HotkeyCombo> combo(Action action) const;

    // Runs the action's handler, as a press of its hot key does.
    void run(Action action);

    GlobalShortcuts::Kind kind() const { return m_shortcuts.kind(); }
    // The key the desktop reports for the action, in its own words (empty:
    // it assigned none); nothing while it has not said, or where the
    // combination itself is grabbed.
    std::optional<QString> assignedTrigger(Action action) const;

signals:
    void assignedTriggerChanged(HotkeyManager::Action action);
    // isBound may have changed: a registration came or went, or the
    // desktop's trigger did.
    void bindingChanged(HotkeyManager::Action action);

private:
    struct Registration {
        GlobalShortcuts::Reference reference;
        HotkeyCombo combo;
    };

    void dispatch(quint32 id);
    std::optional<Action> actionOf(GlobalShortcuts::Reference reference) const;
    void logFailure(const HotkeyCombo &combo, Action action, int status) const;
    void forgetTrigger(Action action);
    void release(Action action);
    void registerAgain();

    GlobalShortcuts &m_shortcuts;
    QHash<Action, Registration> m_registered;
    QHash<Action, QString> m_triggers;
    QHash<Action, HotkeyCombo> m_wanted; // what the owner last registered, bound or not
};
