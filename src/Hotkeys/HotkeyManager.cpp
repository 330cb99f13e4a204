#include "Hotkeys/HotkeyManager.h"

#include "Hotkeys/KeyCodeTable.h"

#include <QtDebug>

QString HotkeyManager::name(Action action)
{
    switch (action) {
    case Action::startStop: return QStringLiteral("startStop");
    case Action::escalateEcho: return QStringLiteral("escalateEcho");
    case Action::escalateFull: return QStringLiteral("escalateFull");
    }
    return QString::number(quint32(action));
}

HotkeyManager::HotkeyManager(GlobalShortcuts &shortcuts, QObject *parent) : QObject(parent), m_shortcuts(shortcuts)
{
    // Queued, so that an action never runs inside the native event dispatch.
    connect(&m_shortcuts, &GlobalShortcuts::activated, this, &HotkeyManager::dispatch, Qt::QueuedConnection);
}

HotkeyManager::~HotkeyManager()
{
    for (const GlobalShortcuts::Reference reference : std::as_const(m_registered))
        m_shortcuts.unregisterShortcut(reference);
}

void HotkeyManager::registerCombo(const HotkeyCombo &combo, Action action)
{
    unregister(action);
    GlobalShortcuts::Result result{std::nullopt, GlobalShortcuts::unknownKeyStatus};
    if (const auto keycode = KeyCodeTable::x11Keycode(combo.keyCode))
        result = m_shortcuts.registerShortcut(*keycode, combo.qtModifiers(), quint32(action));
    if (result.status == 0 && result.reference) {
        m_registered.insert(action, *result.reference);
        return;
    }
    const QString line = QStringLiteral("[Ponderly] Failed to register hotkey ") + combo.displayString()
        + QStringLiteral(" for ") + name(action) + QStringLiteral(" (status ") + QString::number(result.status)
        + u')';
    qWarning().noquote() << line;
}

void HotkeyManager::unregister(Action action)
{
    const auto found = m_registered.constFind(action);
    if (found == m_registered.constEnd())
        return;
    const GlobalShortcuts::Reference reference = *found;
    m_registered.erase(found);
    m_shortcuts.unregisterShortcut(reference);
}

bool HotkeyManager::isRegistered(Action action) const
{
    return m_registered.contains(action);
}

void HotkeyManager::dispatch(quint32 id)
{
    if (id < quint32(Action::startStop) || id > quint32(Action::escalateFull))
        return;
    const auto handler = handlers.constFind(Action(id));
    if (handler != handlers.constEnd() && *handler)
        (*handler)();
}
