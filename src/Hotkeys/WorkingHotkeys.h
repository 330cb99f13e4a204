#pragma once

#include "Hotkeys/HotkeyManager.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class CustomKeybindings;

// Which key runs each action right now, wherever it was bound: a key the
// hot-key manager holds (as the desktop's portal names it, or the grabbed
// combination), else the binding of the desktop's custom shortcut that runs
// our command. What the texts that name a key read.
class WorkingHotkeys : public QObject {
    Q_OBJECT
public:
    // `custom` may be null: no custom shortcuts on this desktop.
    WorkingHotkeys(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom, QObject *parent = nullptr);

    // The key's name, or nothing when no key runs the action.
    std::optional<QString> key(HotkeyManager::Action action) const;
    // The action's custom shortcut, when the desktop lists one: its key's
    // name, empty when it binds none.
    std::optional<QString> customKey(HotkeyManager::Action action) const;

    HotkeyManager *hotkeys() const { return m_hotkeys; }
    const std::shared_ptr<CustomKeybindings> &custom() const { return m_custom; }

signals:
    // Any key may have changed: a registration, the desktop's trigger, or a
    // custom shortcut, whoever changed it.
    void changed();

private:
    QPointer<HotkeyManager> m_hotkeys;
    std::shared_ptr<CustomKeybindings> m_custom;
};
