/*
 * Checks how HotkeyCombo maps its flag word to Qt modifiers and display text, how HotkeyNames
 * names keys under the US and German XKB layouts built from names, and how names follow the X
 * server's layout when it changes. It also pins the stored JSON form, both through QJsonObject and
 * through the text form that keeps full 64-bit flag values, and checks KeyCodeTable against X11
 * keycodes in both directions. Tests that read the server's layout need the test X display and
 * leave it on the US layout.
 */
#include "Hotkeys/HotkeyNames.h"
#include "Hotkeys/KeyCodeTable.h"
#include "Models/HotkeyCombo.h"
#include "Platform/X11/XkbKeyboardLayout.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>

#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr quint64 control = HotkeyCombo::controlFlag;
constexpr quint64 option = HotkeyCombo::optionFlag;
constexpr quint64 shift = HotkeyCombo::shiftFlag;
constexpr quint64 command = HotkeyCombo::commandFlag;
// Raw flag bits with no named constant used here; the rows below show they change neither the Qt
// modifiers nor the display text.
constexpr quint64 capsLock = 0x10000;
constexpr quint64 numericPad = 0x200000;

} // namespace

TEST(HotkeyCombo, ModifierMasksAndNames)
{
    const auto us = XkbKeyboardLayout::fromNames(QStringLiteral("us"), {});
    ASSERT_TRUE(us);
    struct Row {
        quint64 flags;
        Qt::KeyboardModifiers qt;
        const char *display;
    };
    // The rows show the mapping: command gives Ctrl, option gives Alt, control gives Super (Qt's
    // Meta), and shift stays Shift, with names always in the order Ctrl, Alt, Shift, Super.
    const Row rows[] = {
        {0, {}, "D"},
        {option | command, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+D"},
        {control | shift, Qt::ShiftModifier | Qt::MetaModifier, "Shift+Super+D"},
        {control | option | shift | command,
         Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, "Ctrl+Alt+Shift+Super+D"},
        // Other device-independent bits are carried but change nothing.
        {command | capsLock | numericPad, Qt::ControlModifier, "Ctrl+D"},
        {capsLock | 0xFFFF, {}, "D"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.display);
        // Key code 2 names D on the US layout, so every display ends in "+D".
        const HotkeyCombo combo{2, row.flags};
        EXPECT_EQ(combo.qtModifiers(), row.qt);
        EXPECT_EQ(HotkeyNames::display(combo, us.get()), QString::fromUtf8(row.display));
    }
}

TEST(HotkeyCombo, EqualityCoversEveryBit)
{
    // Equality and qHash must agree, as QHash and QSet rely on equal combos hashing alike.
    const HotkeyCombo plain{2, command};
    EXPECT_EQ(plain, (HotkeyCombo{2, command}));
    EXPECT_EQ(qHash(plain), qHash(HotkeyCombo{2, command}));
    // Caps Lock changes no name, yet it makes the combo unequal, so equality is over the full flag
    // word.
    EXPECT_NE(plain, (HotkeyCombo{2, command | capsLock}));
    EXPECT_NE(plain, (HotkeyCombo{3, command}));
}

TEST(HotkeyCombo, KeyNamesFollowTheLayout)
{
    const auto us = XkbKeyboardLayout::fromNames(QStringLiteral("us"), {});
    const auto german = XkbKeyboardLayout::fromNames(QStringLiteral("de"), {});
    ASSERT_TRUE(us && german);
    struct Row {
        quint32 keyCode;
        const char *onUS;
        const char *onGerman;
    };
    // Each key code is a fixed position: 6 names Z on US but Y on German, and 0x29 names ";" on US
    // but Ö on German, so names come from the layout.
    const Row rows[] = {
        {2, "D", "D"},
        {6, "Z", "Y"}, // the same position carries another letter
        {16, "Y", "Z"},
        {0x29, ";", "Ö"},
        {0x32, "`", "^"}, // a dead key on the German layout
        {0x18, "=", "\u00B4"},
        {0x12, "1", "1"},
        {49, "Space", "Space"},
        {36, "\u21A9", "\u21A9"},
        {53, "\u238B", "\u238B"},
        {126, "\u2191", "\u2191"},
        {111, "F12", "F12"},
        // Keypad keys read as what they type with Num Lock on.
        {0x52, "0", "0"},
        {0x53, "1", "1"},
        {0x57, "5", "5"},
        {0x5C, "9", "9"},
        {0x41, ".", ","},
        {0x43, "*", "*"},
        {0x4E, "-", "-"},
        {0x47, "\u2327", "\u2327"}, // Clear
        {0x48, "?", "?"}, // volume up types nothing
        {0x34, "?", "?"}, // no key has this code
        {70000, "?", "?"}, // beyond the 16-bit codes of key events
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.keyCode);
        EXPECT_EQ(HotkeyNames::keyName(row.keyCode, us.get()), QString::fromUtf8(row.onUS));
        EXPECT_EQ(HotkeyNames::keyName(row.keyCode, german.get()), QString::fromUtf8(row.onGerman));
    }
    // Without layout data only the special keys have names.
    EXPECT_EQ(HotkeyNames::keyName(2, nullptr), QStringLiteral("?"));
    EXPECT_EQ(HotkeyNames::display(HotkeyCombo{49, control | shift}, nullptr), QStringLiteral("Shift+Super+Space"));
}

TEST(HotkeyCombo, DisplaysWithTheXServersLayout)
{
    // The test display runs the default US layout.
    EXPECT_EQ(HotkeyNames::display(HotkeyCombo{2, option | command}), QStringLiteral("Ctrl+Alt+D"));
    // With shift held, the key still names its unshifted symbol, ",".
    EXPECT_EQ(HotkeyNames::display(HotkeyCombo{0x2B, shift}), QStringLiteral("Shift+,"));
}

namespace {

// Succeeds only when setxkbmap finishes within 10 s, exits normally and returns 0; a missing
// program or a refused layout gives false.
bool setServerLayout(const QString &layout)
{
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), {layout});
    return setxkbmap.waitForFinished(10000) && setxkbmap.exitStatus() == QProcess::NormalExit
           && setxkbmap.exitCode() == 0;
}

// Lets the application see the server's notifications, for at most 5 s.
bool keyNameBecomes(quint32 keyCode, const QString &name)
{
    // The layout switch arrives asynchronously, so the name is polled until it matches rather than
    // read once.
    QDeadlineTimer deadline(5000);
    while (HotkeyNames::keyName(keyCode) != name) {
        if (deadline.hasExpired())
            return false;
        // Waits for events up to 20 ms per pass, so the deadline is checked often while
        // notifications are handled.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(HotkeyCombo, KeyNamesFollowALayoutChangeOnTheServer)
{
    // Names from the server's layout exist only on the X11 platform; other platforms skip instead
    // of failing.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the test X display (run under scripts/with-test-services)";
    // Starting from a known US layout means the German check below cannot pass just because the
    // server was already German.
    ASSERT_TRUE(setServerLayout(QStringLiteral("us")));
    ASSERT_TRUE(keyNameBecomes(6, QStringLiteral("Z")));

    {
        // Whatever fails, the display goes back to the layout the other tests expect.
        const auto restore = qScopeGuard([] { setServerLayout(QStringLiteral("us")); });
        ASSERT_TRUE(setServerLayout(QStringLiteral("de")));
        EXPECT_TRUE(keyNameBecomes(6, QStringLiteral("Y"))) << "still " << qPrintable(HotkeyNames::keyName(6));
        // Read directly, since key 6 reading Y already shows the German layout is in use.
        EXPECT_EQ(HotkeyNames::keyName(0x29), QString::fromUtf16(u"\u00D6"));
    }
    // The scope guard has run by now, so key 6 must read Z again.
    EXPECT_TRUE(keyNameBecomes(6, QStringLiteral("Z")));
}

TEST(HotkeyCombo, StoredForm)
{
    // The stored form holds the key code and the flag word as a plain integer under these two
    // keys.
    const QJsonObject written = (HotkeyCombo{2, option | command}).toJson();
    EXPECT_EQ(QJsonDocument(written).toJson(QJsonDocument::Compact),
              QByteArray(R"({"keyCode":2,"modifierFlagsRawValue":1572864})"));

    struct Row {
        const char *json;
        std::optional<HotkeyCombo> read;
    };
    // Key order and extra keys do not matter; a missing field, a key code outside 0 to 4294967295,
    // a fraction, a string, a negative flag word or null all reject the whole object.
    const Row rows[] = {
        {R"({"keyCode":2,"modifierFlagsRawValue":1572864})", HotkeyCombo{2, option | command}},
        {R"({"modifierFlagsRawValue":0,"keyCode":49,"note":"x"})", HotkeyCombo{49, 0}},
        {R"({"keyCode":4294967295,"modifierFlagsRawValue":9007199254740993})",
         HotkeyCombo{0xFFFFFFFF, 9007199254740993}},
        {R"({"keyCode":2})", std::nullopt},
        {R"({"modifierFlagsRawValue":0})", std::nullopt},
        {R"({"keyCode":4294967296,"modifierFlagsRawValue":0})", std::nullopt},
        {R"({"keyCode":-1,"modifierFlagsRawValue":0})", std::nullopt},
        {R"({"keyCode":2.5,"modifierFlagsRawValue":0})", std::nullopt},
        {R"({"keyCode":"2","modifierFlagsRawValue":0})", std::nullopt},
        {R"({"keyCode":2,"modifierFlagsRawValue":-1048576})", std::nullopt},
        {R"({"keyCode":2,"modifierFlagsRawValue":null})", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(HotkeyCombo::fromJson(QJsonDocument::fromJson(row.json).object()), row.read);
    }
}

// The text form keeps flags above 2^63, which Qt's JSON object holds only
// as a rounded double.
TEST(HotkeyCombo, StoredTextKeepsEveryUnsignedFlagValue)
{
    // Covers the signed 64-bit maximum, 2^63, 2^63 + 1 and the unsigned maximum, values that a
    // double does not hold exactly.
    for (const quint64 flags : {quint64(0), quint64(option | command), quint64(std::numeric_limits<qint64>::max()),
                                quint64(1) << 63, (quint64(1) << 63) + 1, std::numeric_limits<quint64>::max()}) {
        SCOPED_TRACE(flags);
        const HotkeyCombo combo{0xFFFFFFFF, flags};
        EXPECT_EQ(HotkeyCombo::fromJsonText(combo.toJsonText()), combo);
    }
    EXPECT_EQ((HotkeyCombo{2, option | command}).toJsonText(),
              QByteArray(R"({"keyCode":2,"modifierFlagsRawValue":1572864})"));

    struct Row {
        const char *json;
        std::optional<HotkeyCombo> read;
    };
    const quint64 top = std::numeric_limits<quint64>::max();
    // Only the top level is read: the key name inside a string and inside a nested object is
    // skipped. The escaped spelling names the same key, and as the later duplicate its value is
    // the one read. An exponent form is read as its exact integer value.
    const Row rows[] = {
        {R"( { "keyCode" : 2 , "modifierFlagsRawValue" : 18446744073709551615 } )", HotkeyCombo{2, top}},
        {R"({"note":"\"modifierFlagsRawValue\":1","inner":{"modifierFlagsRawValue":2},"list":[{"a":[1,"]"]}],)"
         R"("modifierFlagsRawValue":18446744073709551614,"keyCode":3})",
         HotkeyCombo{3, top - 1}},
        {R"({"modifierFlagsRawValue":1,"keyCode":2,"modifier\u0046lagsRawValue":9223372036854775809})",
         HotkeyCombo{2, (quint64(1) << 63) + 1}},
        {R"({"keyCode":2,"modifierFlagsRawValue":1.5e19})", HotkeyCombo{2, 15000000000000000000u}},
        {R"({"keyCode":2,"modifierFlagsRawValue":18446744073709551616})", std::nullopt},
        {R"({"keyCode":2,"modifierFlagsRawValue":-1})", std::nullopt},
        {R"({"keyCode":4294967296,"modifierFlagsRawValue":18446744073709551615})", std::nullopt},
        {R"({"modifierFlagsRawValue":18446744073709551615})", std::nullopt},
        {R"([{"keyCode":2,"modifierFlagsRawValue":0}])", std::nullopt},
        {R"({"keyCode":2,"modifierFlagsRawValue":0)", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(HotkeyCombo::fromJsonText(row.json), row.read);
    }
}

TEST(KeyCodeTable, MapsEachKeyToItsOwnX11Keycode)
{
    // Spot checks against X11 keycodes, then the whole table both ways: a
    // typo that maps two keys to one keycode shows as a failed round trip.
    EXPECT_EQ(KeyCodeTable::x11Keycode(2), 40u); // D
    EXPECT_EQ(KeyCodeTable::x11Keycode(49), 65u); // Space
    EXPECT_EQ(KeyCodeTable::x11Keycode(36), 36u); // Return
    EXPECT_EQ(KeyCodeTable::x11Keycode(122), 67u); // F1
    EXPECT_EQ(KeyCodeTable::x11Keycode(0x34), std::nullopt);
    int mapped = 0;
    // Key codes 0 to 127 are tried, and each mapped one must map back from its X11 keycode to the
    // same key code.
    for (quint32 keyCode = 0; keyCode < 128; ++keyCode) {
        const auto x11 = KeyCodeTable::x11Keycode(keyCode);
        if (!x11)
            continue;
        ++mapped;
        SCOPED_TRACE(keyCode);
        EXPECT_EQ(KeyCodeTable::keyCode(*x11), keyCode);
    }
    // A lower bound, so a table that mapped almost nothing would not pass on an empty loop.
    EXPECT_GE(mapped, 100);
    EXPECT_EQ(KeyCodeTable::keyCode(50), std::nullopt); // left Shift is no hot-key key
}
