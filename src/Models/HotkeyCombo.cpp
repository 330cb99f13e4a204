/*
 * Converts hotkey combinations between the stored JSON form and Qt modifiers. Reading checks both
 * numbers through unsignedInteger. A parsed Qt JSON object keeps integers above the signed 64-bit
 * range only as doubles, so fromJsonText rescans the raw text with memberText to recover the exact
 * digits of the flags. toJsonText writes the text by concatenation, so the full unsigned range
 * survives.
 */
#include "Models/HotkeyCombo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

struct Modifier {
    quint64 flag;
    Qt::KeyboardModifier qt;
};

// Each stored bit maps to one Qt modifier, and qtModifiers ORs in those whose bit is set, so
// 0x120000 gives Ctrl plus Shift.
constexpr Modifier modifiers[] = {
    {HotkeyCombo::commandFlag, Qt::ControlModifier},
    {HotkeyCombo::optionFlag, Qt::AltModifier},
    {HotkeyCombo::shiftFlag, Qt::ShiftModifier},
    {HotkeyCombo::controlFlag, Qt::MetaModifier},
};

// A JSON number holding an integer in [0, limit].
std::optional<quint64> unsignedInteger(const QJsonValue &value, quint64 limit)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant number = value.toVariant();
    // A number Qt parsed as an integer arrives as a LongLong variant.
    if (number.typeId() == QMetaType::LongLong) {
        const qint64 integer = number.toLongLong();
        if (integer < 0 || quint64(integer) > limit)
            return std::nullopt;
        return quint64(integer);
    }
    // Beyond the 64-bit signed range the parser keeps a double.
    const double real = value.toDouble();
    // A double must be finite, whole, non-negative, below 2^64 and within limit, so 1.5 fails the
    // floor check.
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
    const qsizetype n = json.size();
    qsizetype i = 0;
    // The lambdas below all move the shared cursor i; they rely on the text being well formed and
    // only guard against running past its end.
    auto skipSpace = [&] {
        while (i < n && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    auto skipString = [&] {
        // Starts past the opening quote and jumps over each escaped character, so \" does not end
        // the string; the last step passes the closing quote.
        for (++i; i < n && json[i] != '"'; ++i) {
            if (json[i] == '\\')
                ++i;
        }
        ++i;
    };
    // Skips one whole value: a scalar, a string, or a nested object or array tracked by depth,
    // passing commas and colons inside containers.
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
        const QByteArray key = json.mid(keyStart, i - keyStart);
        skipSpace();
        if (i >= n || json[i] != ':')
            return found;
        ++i;
        skipSpace();
        const qsizetype valueStart = i;
        skipValue();
        // The raw key is decoded by parsing it as a one-element JSON array, so an escaped spelling
        // of the name still matches; a later match overwrites found.
        if (QJsonDocument::fromJson('[' + key + ']').array().first().toString() == name)
            found = json.mid(valueStart, i - valueStart).trimmed();
        skipSpace();
        if (i >= n || json[i] != ',')
            return found;
        ++i;
    }
}

} // namespace

Qt::KeyboardModifiers HotkeyCombo::qtModifiers() const
{
    Qt::KeyboardModifiers mask;
    for (const Modifier &modifier : modifiers) {
        if (modifierFlagsRawValue & modifier.flag)
            mask |= modifier.qt;
    }
    return mask;
}

QJsonObject HotkeyCombo::toJson() const
{
    return {
        {QStringLiteral("keyCode"), qint64(keyCode)},
        {QStringLiteral("modifierFlagsRawValue"), modifierFlagsRawValue <= quint64(std::numeric_limits<qint64>::max())
                                                      ? QJsonValue(qint64(modifierFlagsRawValue))
                                                      : QJsonValue(double(modifierFlagsRawValue))}};
}

std::optional<HotkeyCombo> HotkeyCombo::fromJson(const QJsonObject &object)
{
    // keyCode must fit 32 bits, while the flags may use the whole unsigned 64-bit range.
    const auto keyCode = unsignedInteger(object.value(QStringLiteral("keyCode")), 0xFFFFFFFFu);
    const auto flags =
        unsignedInteger(object.value(QStringLiteral("modifierFlagsRawValue")), std::numeric_limits<quint64>::max());
    if (!keyCode || !flags)
        return std::nullopt;
    return HotkeyCombo{quint32(*keyCode), *flags};
}

QByteArray HotkeyCombo::toJsonText() const
{
    return "{\"keyCode\":" + QByteArray::number(keyCode)
           + ",\"modifierFlagsRawValue\":" + QByteArray::number(modifierFlagsRawValue) + '}';
}

std::optional<HotkeyCombo> HotkeyCombo::fromJsonText(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    std::optional<HotkeyCombo> combo = fromJson(document.object());
    const QString flagsKey = QStringLiteral("modifierFlagsRawValue");
    const QJsonValue flags = document.object().value(flagsKey);
    // When the flags parsed as an integer, or are missing or not a number, fromJson's result
    // stands.
    if (!flags.isDouble() || flags.toVariant().typeId() == QMetaType::LongLong)
        return combo;
    // Qt read the number as a double: above 2^63 its digits are the value.
    const QByteArray digits = memberText(text, flagsKey);
    // Only plain digits are taken; an exponent or fraction such as 1e19 keeps fromJson's result,
    // and toULongLong reports overflow through exact.
    bool exact = !digits.isEmpty()
                 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    const quint64 value = exact ? digits.toULongLong(&exact) : 0;
    if (!exact)
        return combo;
    const auto keyCode = unsignedInteger(document.object().value(QStringLiteral("keyCode")), 0xFFFFFFFFu);
    if (!keyCode)
        return std::nullopt;
    return HotkeyCombo{quint32(*keyCode), value};
}
