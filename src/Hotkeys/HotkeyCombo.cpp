/*
 * Converts a hot key combination between its stored modifier flags, a carbon-style modifier mask,
 * Qt modifiers, display text and JSON. The `modifiers` table drives all three modifier conversions
 * and fixes the display order. Key names come from a fixed table first, then from the X11 keycode
 * through a keyboard layout. JSON is written and read in two ways: through QJsonObject, where
 * flags above the qint64 range become doubles, and through raw text, where fromJsonText rescans
 * the source with memberText to recover such flags digit for digit.
 */
#include "Hotkeys/HotkeyCombo.h"

#include "Hotkeys/KeyCodeTable.h"
#include "Platform/KeyboardLayout.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

// One row ties a combination's flag bit to its carbon mask bit and its Qt modifier.
struct Modifier {
    quint64 flag;
    quint32 carbon;
    Qt::KeyboardModifier qt;
};

// In display order: Ctrl, Alt, Shift, Super.
constexpr Modifier modifiers[] = {
    {HotkeyCombo::commandFlag, 0x100, Qt::ControlModifier},
    {HotkeyCombo::optionFlag, 0x800, Qt::AltModifier},
    {HotkeyCombo::shiftFlag, 0x200, Qt::ShiftModifier},
    {HotkeyCombo::controlFlag, 0x1000, Qt::MetaModifier},
};

// Anything other than Ctrl, Alt or Shift is named "Super"; from the table only MetaModifier
// reaches that case.
QString modifierName(Qt::KeyboardModifier modifier)
{
    switch (modifier) {
    case Qt::ControlModifier: return QStringLiteral("Ctrl");
    case Qt::AltModifier: return QStringLiteral("Alt");
    case Qt::ShiftModifier: return QStringLiteral("Shift");
    default: return QStringLiteral("Super");
    }
}

// Fixed labels that are consulted before any layout, so these keys read the same whatever layout
// is active; the hash is built once, on first call.
const QHash<quint32, QString> &specialKeyNames()
{
    static const QHash<quint32, QString> names{
        {36, QStringLiteral("\u21A9")},  {48, QStringLiteral("\u21E5")},  {49, QStringLiteral("Space")},
        {51, QStringLiteral("\u232B")},  {53, QStringLiteral("\u238B")},  {117, QStringLiteral("\u2326")},
        {115, QStringLiteral("\u2196")}, {119, QStringLiteral("\u2198")}, {116, QStringLiteral("\u21DE")},
        {121, QStringLiteral("\u21DF")}, {123, QStringLiteral("\u2190")}, {124, QStringLiteral("\u2192")},
        {126, QStringLiteral("\u2191")}, {125, QStringLiteral("\u2193")}, {122, QStringLiteral("F1")},
        {120, QStringLiteral("F2")},     {99, QStringLiteral("F3")},      {118, QStringLiteral("F4")},
        {96, QStringLiteral("F5")},      {97, QStringLiteral("F6")},      {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")},     {101, QStringLiteral("F9")},     {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")},    {111, QStringLiteral("F12")},
        // The keypad's Clear (Num Lock on PC keyboards) types nothing.
        {71, QStringLiteral("\u2327")},
    };
    return names;
}

// A JSON number holding an integer in [0, limit].
std::optional<quint64> unsignedInteger(const QJsonValue &value, quint64 limit)
{
    // Strings, booleans, null and missing members are all rejected here.
    if (!value.isDouble())
        return std::nullopt;
    const QVariant number = value.toVariant();
    // An integer Qt held exactly is compared without rounding: with a limit of 0xFFFFFFFF, both -1
    // and 4294967296 give nothing.
    if (number.typeId() == QMetaType::LongLong) {
        const qint64 integer = number.toLongLong();
        if (integer < 0 || quint64(integer) > limit)
            return std::nullopt;
        return quint64(integer);
    }
    // Beyond the 64-bit signed range the parser keeps a double.
    const double real = value.toDouble();
    // The value must be whole, non-negative, below 2^64 so the cast is defined, and within the
    // limit. The explicit 2^64 test is needed because double(max quint64) itself rounds up to
    // 2^64.
    if (!std::isfinite(real) || real < 0 || std::floor(real) != real || real >= 18446744073709551616.0
        || real > double(limit))
        return std::nullopt;
    return quint64(real);
}

// The source text of a member's value in a JSON object text that Qt has
// already parsed as one, so that it is well formed. The last of repeated
// members wins, as in Qt's object.
QByteArray memberText(const QByteArray &json, const QString &name)
{
    // Only the outer object's members are compared; nested objects and arrays are jumped over
    // whole by skipValue.
    const qsizetype n = json.size();
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < n && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    // Starts on the opening quote and steps over each escaped character, so an escaped quote does
    // not end the string; it stops past the closing quote.
    auto skipString = [&] {
        for (++i; i < n && json[i] != '"'; ++i) {
            if (json[i] == '\\')
                ++i;
        }
        ++i;
    };
    // A scalar takes one pass; a container loops until its depth returns to zero, stepping over
    // the commas, colons and strings inside it.
    auto skipValue = [&] {
        int depth = 0;
        do {
            skipSpace();
            if (i >= n)
                return;
            const char c = json[i];
            if (c == '"') {
                skipString();
            } else if (c == '{' || c == '[') {
                ++depth;
                ++i;
            } else if (c == '}' || c == ']') {
                --depth;
                ++i;
            } else if (c == ',' || c == ':') {
                ++i;
            } else {
                // A bare token such as a number, true, false or null runs until a delimiter or
                // whitespace.
                while (i < n && !QByteArrayView(",:]} \t\r\n").contains(json[i]))
                    ++i;
            }
        } while (depth > 0);
    };

    QByteArray found;
    skipSpace();
    if (i >= n || json[i] != '{')
        return found;
    ++i;
    while (true) {
        skipSpace();
        if (i >= n || json[i] != '"')
            return found;
        const qsizetype keyStart = i;
        skipString();
        // The key is taken with its quotes and any escapes still in it.
        const QByteArray key = json.mid(keyStart, i - keyStart);
        skipSpace();
        if (i >= n || json[i] != ':')
            return found;
        ++i;
        skipSpace();
        const qsizetype valueStart = i;
        skipValue();
        // Wrapping the key in an array lets Qt decode it, so an escaped key matches `name` by its
        // decoded text; each later match overwrites `found`.
        if (QJsonDocument::fromJson('[' + key + ']').array().first().toString() == name)
            found = json.mid(valueStart, i - valueStart).trimmed();
        skipSpace();
        // Anything but a comma, normally the closing brace, ends the scan.
        if (i >= n || json[i] != ',')
            return found;
        ++i;
    }
}

} // namespace

// Flag bits with no row in the table are ignored; commandFlag with shiftFlag gives 0x100 | 0x200 =
// 0x300.
quint32 HotkeyCombo::carbonModifiers() const
{
    quint32 mask = 0;
    for (const Modifier &modifier : modifiers) {
        if (modifierFlagsRawValue & modifier.flag)
            mask |= modifier.carbon;
    }
    return mask;
}

Qt::KeyboardModifiers HotkeyCombo::qtModifiers() const
{
    Qt::KeyboardModifiers mask;
    for (const Modifier &modifier : modifiers) {
        if (modifierFlagsRawValue & modifier.flag)
            mask |= modifier.qt;
    }
    return mask;
}

// The current layout may be null; keyName then gives "?" for any key outside the fixed table.
QString HotkeyCombo::displayString() const
{
    return displayString(KeyboardLayout::current().get());
}

// The prefix follows the table's order, not the order of the bits: shift and command flags read
// "Ctrl+Shift+" before the key.
QString HotkeyCombo::displayString(const KeyboardLayout *layout) const
{
    QString text;
    for (const Modifier &modifier : modifiers) {
        if (modifierFlagsRawValue & modifier.flag)
            text += modifierName(modifier.qt) + u'+';
    }
    return text + keyName(keyCode, layout);
}

// The fixed table is checked before the current layout is fetched, so those keys need no layout
// lookup.
QString HotkeyCombo::keyName(quint32 keyCode)
{
    const auto special = specialKeyNames().constFind(keyCode);
    if (special != specialKeyNames().constEnd())
        return *special;
    return keyName(keyCode, KeyboardLayout::current().get());
}

// Gives "?" when the key has no X11 keycode, there is no layout, or the layout types nothing for
// it; the text is upper-cased so letter keys show as capitals.
QString HotkeyCombo::keyName(quint32 keyCode, const KeyboardLayout *layout)
{
    const auto special = specialKeyNames().constFind(keyCode);
    if (special != specialKeyNames().constEnd())
        return *special;
    const std::optional<quint32> x11Keycode = KeyCodeTable::x11Keycode(keyCode);
    if (!layout || !x11Keycode)
        return QStringLiteral("?");
    const std::optional<QString> text = layout->unmodifiedText(*x11Keycode);
    if (!text || text->isEmpty())
        return QStringLiteral("?");
    return text->toUpper();
}

// keyCode always fits qint64. Flags above the qint64 maximum go in as a double, which is not
// exact; toJsonText writes every digit instead.
QJsonObject HotkeyCombo::toJson() const
{
    return {{QStringLiteral("keyCode"), qint64(keyCode)},
            {QStringLiteral("modifierFlagsRawValue"),
             modifierFlagsRawValue <= quint64(std::numeric_limits<qint64>::max())
                 ? QJsonValue(qint64(modifierFlagsRawValue))
                 : QJsonValue(double(modifierFlagsRawValue))}};
}

// Both members must be present and in range, with keyCode limited to 32 bits; a missing member
// gives nothing rather than a default.
std::optional<HotkeyCombo> HotkeyCombo::fromJson(const QJsonObject &object)
{
    const auto keyCode = unsignedInteger(object.value(QStringLiteral("keyCode")), 0xFFFFFFFFu);
    const auto flags = unsignedInteger(object.value(QStringLiteral("modifierFlagsRawValue")),
                                       std::numeric_limits<quint64>::max());
    if (!keyCode || !flags)
        return std::nullopt;
    return HotkeyCombo{quint32(*keyCode), *flags};
}

// Writes the numbers as decimal text, so flags above 2^63 keep every digit for fromJsonText to
// read back.
QByteArray HotkeyCombo::toJsonText() const
{
    return "{\"keyCode\":" + QByteArray::number(keyCode) + ",\"modifierFlagsRawValue\":"
           + QByteArray::number(modifierFlagsRawValue) + '}';
}

// Qt parses the text first, which validates it; when the flags member is not a number, or was held
// as an integer, fromJson's result stands.
std::optional<HotkeyCombo> HotkeyCombo::fromJsonText(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    std::optional<HotkeyCombo> combo = fromJson(document.object());
    const QString flagsKey = QStringLiteral("modifierFlagsRawValue");
    const QJsonValue flags = document.object().value(flagsKey);
    if (!flags.isDouble() || flags.toVariant().typeId() == QMetaType::LongLong)
        return combo;
    // Qt read the number as a double: above 2^63 its digits are the value.
    const QByteArray digits = memberText(text, flagsKey);
    // Only plain decimal digits qualify: text such as 1e19 or a trailing ".0" keeps the double
    // result, and toULongLong fails above 2^64 - 1.
    bool exact = !digits.isEmpty()
        && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    const quint64 value = exact ? digits.toULongLong(&exact) : 0;
    if (!exact)
        return combo;
    // keyCode is checked again here because this path builds the combination without `combo`.
    const auto keyCode = unsignedInteger(document.object().value(QStringLiteral("keyCode")), 0xFFFFFFFFu);
    if (!keyCode)
        return std::nullopt;
    return HotkeyCombo{quint32(*keyCode), value};
}
