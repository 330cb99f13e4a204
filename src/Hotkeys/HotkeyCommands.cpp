/*
 * Maps each hot key action to a command-line option and back, builds the shell command that runs
 * an action, and converts between combinations and the accelerator strings that desktop keyboard
 * settings use for custom shortcuts.
 */
#include "Hotkeys/HotkeyCommands.h"

#include "Hotkeys/KeyCodeTable.h"
#include "Platform/KeyboardLayout.h"

#include <QRegularExpression>

namespace HotkeyCommands {

// A value outside the three actions gives an empty option.
QString option(HotkeyManager::Action action)
{
    switch (action) {
    case HotkeyManager::Action::startStop:
        return QStringLiteral("--toggle-session");
    case HotkeyManager::Action::escalateEcho:
        return QStringLiteral("--echo");
    case HotkeyManager::Action::escalateFull:
        return QStringLiteral("--assist");
    }
    return {};
}

// The inverse of option(), by a linear search over `actions`; unknown or empty text gives nothing.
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
    // A program with other characters is put in single quotes, and each single quote inside
    // becomes '\'' (close, escaped quote, reopen): /opt/my app becomes '/opt/my app'.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    QString quoted = program;
    if (!plain.match(program).hasMatch())
        quoted = u'\'' + QString(program).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return quoted + u' ' + option(action);
}

std::optional<QString> gtkAccelerator(const HotkeyCombo &combo, const KeyboardLayout *layout)
{
    // Nothing when the key has no X11 keycode, the layout is null, or the layout has no keysym
    // name for it.
    const std::optional<quint32> keycode = KeyCodeTable::x11Keycode(combo.keyCode);
    const std::optional<QString> key = keycode && layout ? layout->keysymName(*keycode) : std::nullopt;
    if (!key)
        return std::nullopt;
    const Qt::KeyboardModifiers modifiers = combo.qtModifiers();
    QString accelerator;
    // Modifiers are written in a fixed order: Control, Alt, Shift, Super.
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

QString acceleratorDisplay(const QString &accelerator)
{
    static const QRegularExpression modifier(QStringLiteral("<([^>]*)>"));
    bool control = false, alt = false, shift = false, super = false;
    QString key = accelerator;
    // Each <...> token is read case-insensitively; several spellings fold into one of four
    // modifiers, unknown names are ignored, and a repeated one counts once.
    for (auto match = modifier.globalMatch(accelerator); match.hasNext();) {
        const QString name = match.next().captured(1).toLower();
        control = control || name == QLatin1String("control") || name == QLatin1String("ctrl")
                  || name == QLatin1String("primary");
        alt = alt || name == QLatin1String("alt") || name == QLatin1String("mod1");
        shift = shift || name == QLatin1String("shift");
        super = super || name == QLatin1String("super") || name == QLatin1String("meta")
                || name == QLatin1String("hyper") || name == QLatin1String("mod4");
    }
    // The key is whatever is left once every bracketed token is removed.
    key.remove(modifier);
    key = key.trimmed();
    if (key.isEmpty() || key == QLatin1String("disabled"))
        return {};
    // Keysym names: a letter is shown as its capital, a name with a capital first.
    key = key.size() == 1 ? key.toUpper() : key.left(1).toUpper() + key.mid(1);
    QString shown;
    if (control)
        shown += QStringLiteral("Ctrl+");
    if (alt)
        shown += QStringLiteral("Alt+");
    if (shift)
        shown += QStringLiteral("Shift+");
    if (super)
        shown += QStringLiteral("Super+");
    return shown + key;
}

QString customSlot(HotkeyManager::Action action)
{
    // mid(1) drops one leading dash, so "--echo" becomes "-echo" before the prefix is added.
    return QStringLiteral("ponderly") + option(action).mid(1);
}

} // namespace HotkeyCommands
