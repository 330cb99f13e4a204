/*
 * Turns a stored key combination into the text shown to the user: modifier names in a fixed order
 * joined by '+', then the key's name. A key is named from a fixed table of key codes first, and
 * otherwise by mapping its code to an X11 keycode and asking the shared layout set through
 * useLayout() what that key types. Until a layout is set, every key outside the table reads "?".
 */
#include "Hotkeys/HotkeyNames.h"

#include "Hotkeys/KeyCodeTable.h"
#include "Platform/KeyboardLayout.h"

#include <QHash>

namespace {

// The prefixes follow this order however the combination stores its modifiers: a combination
// holding Shift and Control starts "Ctrl+Shift+".
constexpr Qt::KeyboardModifier displayOrder[] = {Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier,
                                                 Qt::MetaModifier};

QString modifierName(Qt::KeyboardModifier modifier)
{
    switch (modifier) {
    case Qt::ControlModifier:
        return QStringLiteral("Ctrl");
    case Qt::AltModifier:
        return QStringLiteral("Alt");
    case Qt::ShiftModifier:
        return QStringLiteral("Shift");
    default:
        // Meta is the only remaining entry of displayOrder, so it falls here.
        return QStringLiteral("Super");
    }
}

// These names do not depend on any layout, and they are looked up before the layout, so these keys
// are named even when no layout is set. The table is built once, on first use.
const QHash<quint32, QString> &specialKeyNames()
{
    static const QHash<quint32, QString> names{
        {36, QStringLiteral("\u21A9")},
        {48, QStringLiteral("\u21E5")},
        {49, QStringLiteral("Space")},
        {51, QStringLiteral("\u232B")},
        {53, QStringLiteral("\u238B")},
        {117, QStringLiteral("\u2326")},
        {115, QStringLiteral("\u2196")},
        {119, QStringLiteral("\u2198")},
        {116, QStringLiteral("\u21DE")},
        {121, QStringLiteral("\u21DF")},
        {123, QStringLiteral("\u2190")},
        {124, QStringLiteral("\u2192")},
        {126, QStringLiteral("\u2191")},
        {125, QStringLiteral("\u2193")},
        {122, QStringLiteral("F1")},
        {120, QStringLiteral("F2")},
        {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")},
        {96, QStringLiteral("F5")},
        {97, QStringLiteral("F6")},
        {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")},
        {101, QStringLiteral("F9")},
        {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")},
        {111, QStringLiteral("F12")},
        // The keypad's Clear (Num Lock on PC keyboards) types nothing.
        {71, QStringLiteral("\u2327")},
    };
    return names;
}

} // namespace

namespace HotkeyNames {

namespace {

// Set at the start, before anything names a key.
std::shared_ptr<const KeyboardLayout> &usedLayout()
{
    // The layout is owned here, so raw pointers from layout() stay valid only until the next
    // useLayout() replaces it.
    static std::shared_ptr<const KeyboardLayout> layout;
    return layout;
}

} // namespace

void useLayout(std::shared_ptr<const KeyboardLayout> layout)
{
    usedLayout() = std::move(layout);
}

const KeyboardLayout *layout()
{
    return usedLayout().get();
}

QString display(const HotkeyCombo &combo)
{
    return display(combo, layout());
}

QString display(const HotkeyCombo &combo, const KeyboardLayout *layout)
{
    QString text;
    const Qt::KeyboardModifiers present = combo.qtModifiers();
    for (const Qt::KeyboardModifier modifier : displayOrder) {
        if (present & modifier)
            text += modifierName(modifier) + u'+';
    }
    return text + keyName(combo.keyCode, layout);
}

QString keyName(quint32 keyCode)
{
    const auto special = specialKeyNames().constFind(keyCode);
    if (special != specialKeyNames().constEnd())
        return *special;
    return keyName(keyCode, layout());
}

QString keyName(quint32 keyCode, const KeyboardLayout *layout)
{
    const auto special = specialKeyNames().constFind(keyCode);
    if (special != specialKeyNames().constEnd())
        return *special;
    // The layout is asked by X11 keycode, so a stored code missing from KeyCodeTable reads "?"
    // even when a layout is set.
    const std::optional<quint32> x11Keycode = KeyCodeTable::x11Keycode(keyCode);
    if (!layout || !x11Keycode)
        return QStringLiteral("?");
    const std::optional<QString> text = layout->unmodifiedText(*x11Keycode);
    // A key that types nothing without modifiers reads "?" rather than leaving the text ending in
    // "+".
    if (!text || text->isEmpty())
        return QStringLiteral("?");
    // Typed "d" becomes "D", matching how letters appear in the modifier-prefixed text.
    return text->toUpper();
}

} // namespace HotkeyNames
