#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

// One global key combination: a key and the modifier keys held with it, in
// the form the preferences file stores (its own key codes and modifier bits;
// KeyCodeTable maps the codes to Linux keys, HotkeyNames names them). The
// modifier names are the stored file's: following Qt, Command means Ctrl
// and Control means Super.
struct HotkeyCombo {
    quint32 keyCode = 0;
    // Modifier bits as key events report them; bits other than the four
    // modifiers below (Caps Lock, numeric pad, ...) are kept but ignored.
    quint64 modifierFlagsRawValue = 0;

    static constexpr quint64 controlFlag = 0x40000;
    static constexpr quint64 optionFlag = 0x80000;
    static constexpr quint64 shiftFlag = 0x20000;
    static constexpr quint64 commandFlag = 0x100000;

    // The same modifiers as Qt names them on Linux: Command is Ctrl, Option is
    // Alt, Control is Meta (the Super key).
    Qt::KeyboardModifiers qtModifiers() const;

    // {"keyCode": 2, "modifierFlagsRawValue": 1572864}
    QJsonObject toJson() const;
    // Both members are required, as non-negative integers that fit their
    // types; other members are ignored.
    static std::optional<HotkeyCombo> fromJson(const QJsonObject &object);
    // The same as JSON text, the stored form: flags above the signed 64-bit
    // range, which a JSON object of Qt's holds only as a double, are written
    // and read back exactly.
    QByteArray toJsonText() const;
    static std::optional<HotkeyCombo> fromJsonText(const QByteArray &text);

    friend bool operator==(const HotkeyCombo &, const HotkeyCombo &) = default;
};

inline size_t qHash(const HotkeyCombo &combo, size_t seed = 0) noexcept
{
    return qHashMulti(seed, combo.keyCode, combo.modifierFlagsRawValue);
}
