/*
 * Answers which key runs each action by preferring the hot-key manager's binding and falling back
 * to the desktop's custom shortcut. Any change from either source is re-emitted as one changed().
 */
#include "Hotkeys/WorkingHotkeys.h"

#include "Hotkeys/HotkeyCommands.h"
#include "Hotkeys/HotkeyNames.h"
#include "Platform/CustomKeybindings.h"

WorkingHotkeys::WorkingHotkeys(HotkeyManager &hotkeys, std::shared_ptr<CustomKeybindings> custom, QObject *parent)
    : QObject(parent)
    , m_hotkeys(&hotkeys)
    , m_custom(std::move(custom))
{
    connect(&hotkeys, &HotkeyManager::bindingChanged, this, &WorkingHotkeys::changed);
    connect(&hotkeys, &HotkeyManager::assignedTriggerChanged, this, &WorkingHotkeys::changed);
    if (m_custom)
        connect(m_custom.get(), &CustomKeybindings::changed, this, &WorkingHotkeys::changed);
}

std::optional<QString> WorkingHotkeys::key(HotkeyManager::Action action) const
{
    // m_hotkeys is a QPointer, so once the manager is destroyed this branch is skipped and only
    // the custom shortcut can answer.
    if (m_hotkeys && m_hotkeys->isBound(action)) {
        // The desktop's own name for its trigger comes before our combination's text.
        if (const std::optional<QString> assigned = m_hotkeys->assignedTrigger(action))
            return *assigned;
        if (const std::optional<HotkeyCombo> combo = m_hotkeys->combo(action))
            return HotkeyNames::display(*combo);
    }
    const std::optional<QString> custom = customKey(action);
    // An empty custom entry binds no key, so it counts as none.
    if (custom && !custom->isEmpty())
        return custom;
    return std::nullopt;
}

std::optional<QString> WorkingHotkeys::customKey(HotkeyManager::Action action) const
{
    if (!m_custom)
        return std::nullopt;
    const std::optional<CustomKeybindings::Entry> entry = m_custom->entry(HotkeyCommands::customSlot(action));
    if (!entry)
        return std::nullopt;
    return HotkeyCommands::acceleratorDisplay(entry->binding);
}
