/*
 * Binds the three actions to global shortcuts and tracks their state in three maps: m_wanted holds
 * the combinations asked for, m_registered those the service accepted along with their references,
 * and m_triggers the triggers the service reported. Service signals update these maps and emit
 * bindingChanged or assignedTriggerChanged. When the service comes back, every wanted but
 * unregistered combination is registered again. Activations reach dispatch through a queued
 * connection, and dispatch runs the handler installed for the action.
 */
#include "Hotkeys/HotkeyManager.h"

#include "Core/Log.h"
#include "Hotkeys/HotkeyNames.h"
#include "Hotkeys/KeyCodeTable.h"

// These names identify actions to the service through describe(); a value outside the enum gives
// its number.
QString HotkeyManager::name(Action action)
{
    switch (action) {
    case Action::startStop:
        return QStringLiteral("startStop");
    case Action::escalateEcho:
        return QStringLiteral("escalateEcho");
    case Action::escalateFull:
        return QStringLiteral("escalateFull");
    }
    return QString::number(quint32(action));
}

QString HotkeyManager::description(Action action)
{
    switch (action) {
    case Action::startStop:
        return QStringLiteral("Start or stop a Ponderly session");
    case Action::escalateEcho:
        return QStringLiteral("Ask Ponderly for an Echo");
    case Action::escalateFull:
        return QStringLiteral("Ask Ponderly for a Full Assistant response");
    }
    return name(action);
}

HotkeyManager::HotkeyManager(GlobalShortcuts &shortcuts, QObject *parent)
    : QObject(parent)
    , m_shortcuts(shortcuts)
{
    // Every action is described in the constructor, so this happens before any registerCombo call.
    for (const Action action : {Action::startStop, Action::escalateEcho, Action::escalateFull})
        m_shortcuts.describe(quint32(action), name(action), description(action));
    // Queued, so that an action never runs inside the native event dispatch.
    connect(&m_shortcuts, &GlobalShortcuts::activated, this, &HotkeyManager::dispatch, Qt::QueuedConnection);
    // A failure can arrive after registerCombo returned. actionOf searches only m_registered, so a
    // failure for a shortcut already released is ignored.
    connect(&m_shortcuts, &GlobalShortcuts::registrationFailed, this,
            [this](GlobalShortcuts::Reference reference, int status) {
                const std::optional<Action> action = actionOf(reference);
                if (!action)
                    return;
                const HotkeyCombo combo = m_registered.take(*action).combo;
                forgetTrigger(*action);
                logFailure(combo, *action, status);
                emit bindingChanged(*action);
            });
    connect(&m_shortcuts, &GlobalShortcuts::triggerAssigned, this,
            [this](GlobalShortcuts::Reference reference, const QString &trigger) {
                const std::optional<Action> action = actionOf(reference);
                if (!action)
                    return;
                const auto known = m_triggers.constFind(*action);
                // A repeated identical trigger emits nothing.
                if (known != m_triggers.constEnd() && *known == trigger)
                    return;
                m_triggers.insert(*action, trigger);
                emit assignedTriggerChanged(*action);
                emit bindingChanged(*action);
            });
    connect(&m_shortcuts, &GlobalShortcuts::serviceReturned, this, &HotkeyManager::registerAgain);
}

HotkeyManager::~HotkeyManager()
{
    // Only shortcuts the service accepted are unregistered.
    for (const Registration &registration : std::as_const(m_registered))
        m_shortcuts.unregisterShortcut(registration.reference);
}

void HotkeyManager::registerCombo(const HotkeyCombo &combo, Action action)
{
    // Releasing first drops any earlier shortcut for the action. The wish is stored even when
    // registration fails, so registerAgain retries it.
    release(action);
    m_wanted.insert(action, combo);
    // The default stands when the key has no X11 keycode; success needs both a zero status and a
    // reference.
    GlobalShortcuts::Result result{std::nullopt, GlobalShortcuts::unknownKeyStatus};
    if (const auto keycode = KeyCodeTable::x11Keycode(combo.keyCode))
        result = m_shortcuts.registerShortcut(*keycode, combo.qtModifiers(), quint32(action));
    if (result.status == 0 && result.reference) {
        m_registered.insert(action, {*result.reference, combo});
        emit bindingChanged(action);
        return;
    }
    logFailure(combo, action, result.status);
    emit bindingChanged(action);
}

void HotkeyManager::logFailure(const HotkeyCombo &combo, Action action, int status) const
{
    const QString line = QStringLiteral("[Ponderly] Failed to register hotkey ") + HotkeyNames::display(combo)
                         + QStringLiteral(" for ") + name(action) + QStringLiteral(" (status ")
                         + QString::number(status) + u')';
    qCWarning(lcHotkeys).noquote() << line;
}

void HotkeyManager::registerAgain()
{
    // Iterates over a copy because registerCombo writes to m_wanted.
    const QHash<Action, HotkeyCombo> wanted = m_wanted;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (!m_registered.contains(it.key()))
            registerCombo(it.value(), it.key());
    }
}

void HotkeyManager::unregister(Action action)
{
    // Unlike release, this also forgets the wish, so registerAgain will not restore it.
    m_wanted.remove(action);
    release(action);
}

void HotkeyManager::release(Action action)
{
    const auto found = m_registered.constFind(action);
    if (found == m_registered.constEnd())
        return;
    // The reference is copied before the entry is erased; the maps are updated before the service
    // is told.
    const GlobalShortcuts::Reference reference = found->reference;
    m_registered.erase(found);
    forgetTrigger(action);
    m_shortcuts.unregisterShortcut(reference);
    emit bindingChanged(action);
}

std::optional<QString> HotkeyManager::assignedTrigger(Action action) const
{
    const auto found = m_triggers.constFind(action);
    if (found == m_triggers.constEnd())
        return std::nullopt;
    return *found;
}

void HotkeyManager::forgetTrigger(Action action)
{
    if (m_triggers.remove(action))
        emit assignedTriggerChanged(action);
}

std::optional<HotkeyManager::Action> HotkeyManager::actionOf(GlobalShortcuts::Reference reference) const
{
    for (auto it = m_registered.cbegin(); it != m_registered.cend(); ++it) {
        if (it->reference == reference)
            return it.key();
    }
    return std::nullopt;
}

std::optional<HotkeyCombo> HotkeyManager::combo(Action action) const
{
    const auto found = m_wanted.constFind(action);
    if (found == m_wanted.constEnd())
        return std::nullopt;
    return *found;
}

// Runs the handler at once, without the queue that activations from the service pass through.
void HotkeyManager::run(Action action)
{
    dispatch(quint32(action));
}

bool HotkeyManager::isRegistered(Action action) const
{
    return m_registered.contains(action);
}

bool HotkeyManager::isBound(Action action) const
{
    if (!m_registered.contains(action))
        return false;
    // A desktop that chooses the keys has bound one only once it says which.
    const auto trigger = m_triggers.constFind(action);
    if (trigger == m_triggers.constEnd())
        return m_shortcuts.kind() != GlobalShortcuts::Kind::portal;
    // An empty reported trigger means the desktop bound no key.
    return !trigger->isEmpty();
}

void HotkeyManager::dispatch(quint32 id)
{
    // Ids outside the action range are dropped, and a missing or empty handler does nothing.
    if (id < quint32(Action::startStop) || id > quint32(Action::escalateFull))
        return;
    const auto handler = handlers.constFind(Action(id));
    if (handler != handlers.constEnd() && *handler)
        (*handler)();
}
