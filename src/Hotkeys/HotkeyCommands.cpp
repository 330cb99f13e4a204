#include "Hotkeys/HotkeyCommands.h"

#include "Hotkeys/KeyCodeTable.h"
#include "Platform/KeyboardLayout.h"

#include <QRegularExpression>

namespace HotkeyCommands {

QString option(HotkeyManager::Action action)
{
    switch (action) {
    case HotkeyManager::Action::startStop: return QStringLiteral("--toggle-session");
    case HotkeyManager::Action::escalateEcho: return QStringLiteral("--echo");
    case HotkeyManager::Action::escalateFull: return QStringLiteral("--assist");
    }
    return {};
}

std::optional<HotkeyManager::Action> actionOf(const QString &text)
{
    for (const HotkeyManager::Action action : actions) {
        if (option(action) == text)
            return action;
    }
    return std::nullopt;
}

QString command(const QString &program, HotkeyManager::Action action)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    QString quoted = program;
    if (!plain.match(program).hasMatch())
        quoted = u'\'' + QString(program).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return quoted + u' ' + option(action);
}

std::optional<QString> gtkAccelerator(const HotkeyCombo &combo, const KeyboardLayout *layout)
{
    const std::optional<quint32> keycode = KeyCodeTable::x11Keycode(combo.keyCode);
    const std::optional<QString> key = keycode && layout ? layout->keysymName(*keycode) : std::nullopt;
    if (!key)
        return std::nullopt;
    const Qt::KeyboardModifiers modifiers = combo.qtModifiers();
    QString accelerator;
    if (modifiers & Qt::ControlModifier)
        accelerator += QStringLiteral("<Control>");
    if (modifiers & Qt::AltModifier)
        accelerator += QStringLiteral("<Alt>");
    if (modifiers & Qt::ShiftModifier)
        accelerator += QStringLiteral("<Shift>");
    if (modifiers & Qt::MetaModifier)
        accelerator += QStringLiteral("<Super>");
    return accelerator + *key;
}

} // namespace HotkeyCommands
