// Under the test X server: real grabs on the root window, presses injected
// with xdotool (XTest), so each press travels through the server, Qt's
// event dispatch and the native event filter.

#include "Hotkeys/HotkeyManager.h"
#include "Platform/X11/X11GlobalShortcuts.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "SystemGlobalShortcuts.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Option+Command combinations are grabbed as Ctrl+Alt.
constexpr quint64 optionCommand = HotkeyCombo::optionFlag | HotkeyCombo::commandFlag;
constexpr HotkeyCombo ctrlAltD{2, optionCommand};
constexpr HotkeyCombo ctrlAltE{14, optionCommand};
constexpr HotkeyCombo ctrlAltG{5, optionCommand};
// The keycodes the manager uses for keys 2 and 14, as its register calls show.
constexpr xcb_keycode_t keycodeD = 40, keycodeE = 26;
// X core modifier masks for Control and Mod1, the mask these tests treat as Alt.
constexpr quint16 controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// Each argument is one xdotool keystroke. A failing ASSERT leaves only this helper, and the test
// goes on.
void press(const QStringList &keys)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys), 0);
}

// Another X client, holding grabs of its own.
class OtherClient {
public:
    // A second connection to the same display, so its grabs belong to a different client than the
    // manager's.
    OtherClient()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    // The checked request waits for the server's reply, so a grab that another client holds comes
    // back as an error at once.
    bool grab(xcb_keycode_t keycode, quint16 modifiers)
    {
        xcb_generic_error_t *error =
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 0, m_root, modifiers, keycode,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root;
};

struct Counts {
    int startStop = 0, echo = 0, full = 0;
};

// The handlers keep references to counts, so counts must outlive every press the manager still
// handles.
void countInto(HotkeyManager &manager, Counts &counts)
{
    manager.handlers[HotkeyManager::Action::startStop] = [&counts] { ++counts.startStop; };
    manager.handlers[HotkeyManager::Action::escalateEcho] = [&counts] { ++counts.echo; };
    manager.handlers[HotkeyManager::Action::escalateFull] = [&counts] { ++counts.full; };
}

} // namespace

TEST(X11GlobalShortcuts, ARegisteredCombinationFiresWhateverTheLockKeys)
{
    HotkeyManager manager(systemGlobalShortcuts());
    Counts counts;
    countInto(manager, counts);
    manager.registerCombo(ctrlAltD, HotkeyManager::Action::startStop);
    ASSERT_TRUE(manager.isRegistered(HotkeyManager::Action::startStop));

    // Two presses of the same combination must give two activations.
    press({QStringLiteral("ctrl+alt+d"), QStringLiteral("ctrl+alt+d")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return counts.startStop == 2; }, 5000)) << counts.startStop;

    // Toggling Caps Lock or Num Lock around a press must not stop the grab from matching.
    press({QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+alt+d"), QStringLiteral("Caps_Lock")});
    press({QStringLiteral("Num_Lock"), QStringLiteral("ctrl+alt+d"), QStringLiteral("Num_Lock")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return counts.startStop == 4; }, 5000)) << counts.startStop;

    // Other modifiers held make another combination.
    press({QStringLiteral("ctrl+alt+shift+d"), QStringLiteral("ctrl+d")});
    // Pressing an echo combination after the extra-modifier presses means that, once echo has
    // fired, those presses were handled and added nothing to startStop.
    manager.registerCombo(ctrlAltE, HotkeyManager::Action::escalateEcho);
    press({QStringLiteral("ctrl+alt+e")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return counts.echo == 1; }, 5000));
    EXPECT_EQ(counts.startStop, 4);
}

TEST(X11GlobalShortcuts, ACombinationHeldElsewhereFailsToRegister)
{
    OtherClient other;
    ASSERT_TRUE(other.grab(keycodeE, controlAlt));
    HotkeyManager manager(systemGlobalShortcuts());
    manager.registerCombo(ctrlAltE, HotkeyManager::Action::escalateEcho);
    EXPECT_FALSE(manager.isRegistered(HotkeyManager::Action::escalateEcho));

    // The same combination for a second action of this process fails too.
    manager.registerCombo(ctrlAltD, HotkeyManager::Action::startStop);
    ASSERT_TRUE(manager.isRegistered(HotkeyManager::Action::startStop));
    manager.registerCombo(ctrlAltD, HotkeyManager::Action::escalateFull);
    EXPECT_FALSE(manager.isRegistered(HotkeyManager::Action::escalateFull));
    // The failed second registration leaves the first one's grab in place.
    EXPECT_TRUE(manager.isRegistered(HotkeyManager::Action::startStop));
}

TEST(X11GlobalShortcuts, ChangingThePreferenceMovesTheGrab)
{
    QTemporaryDir dir;
    PreferenceStore store(dir.filePath(QStringLiteral("preferences.json")));
    Preferences preferences(store);
    HotkeyManager manager(systemGlobalShortcuts());
    Counts counts;
    countInto(manager, counts);
    manager.registerCombo(preferences.startStopHotkey(), HotkeyManager::Action::startStop);
    manager.registerCombo(preferences.escalateFullHotkey(), HotkeyManager::Action::escalateFull);
    // Each change to the preference registers the new combination, which releases the old grab
    // first.
    QObject::connect(&preferences, &Preferences::startStopHotkeyChanged, &manager,
                     [&](const HotkeyCombo &combo) { manager.registerCombo(combo, HotkeyManager::Action::startStop); });

    preferences.setStartStopHotkey(ctrlAltG);
    ASSERT_TRUE(manager.isRegistered(HotkeyManager::Action::startStop));
    // Ctrl+Alt+F comes last: once it has fired, the two before it were handled.
    press({QStringLiteral("ctrl+alt+d"), QStringLiteral("ctrl+alt+g"), QStringLiteral("ctrl+alt+f")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return counts.full == 1; }, 5000));
    EXPECT_EQ(counts.startStop, 1);

    // The old combination is free for others again.
    OtherClient other;
    // This grab succeeds only if the manager gave up Ctrl+Alt+D.
    EXPECT_TRUE(other.grab(keycodeD, controlAlt));
}

TEST(X11GlobalShortcuts, AFailedReRegistrationReleasesTheOldCombination)
{
    OtherClient other;
    ASSERT_TRUE(other.grab(keycodeE, controlAlt));
    HotkeyManager manager(systemGlobalShortcuts());
    manager.registerCombo(ctrlAltD, HotkeyManager::Action::startStop);
    manager.registerCombo(ctrlAltE, HotkeyManager::Action::startStop);
    EXPECT_FALSE(manager.isRegistered(HotkeyManager::Action::startStop));
    // A fresh client can grab D only if the failed move to E released D.
    EXPECT_TRUE(OtherClient().grab(keycodeD, controlAlt));
}

TEST(X11GlobalShortcuts, AutoRepeatOfAHeldKeyIsNoNewPress)
{
    // The connection is opened outside the block, so the shortcuts object is destroyed before it
    // disconnects.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    {
        X11GlobalShortcuts shortcuts(connection);
        ASSERT_EQ(shortcuts.registerShortcut(keycodeD, Qt::ControlModifier | Qt::AltModifier, 7).status, 0);
        QSignalSpy activated(&shortcuts, &GlobalShortcuts::activated);

        // Builds a synthetic key event on the root window and passes it straight to the filter,
        // without going through the server.
        auto deliver = [&](uint8_t type, xcb_timestamp_t time, quint16 state = controlAlt) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = keycodeD;
            event.time = time;
            event.root = root;
            event.event = root;
            event.state = state;
            return shortcuts.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &event, nullptr);
        };
        // The first press is consumed, so the filter returns true, and it fires.
        EXPECT_TRUE(deliver(XCB_KEY_PRESS, 100));
        deliver(XCB_KEY_PRESS, 130); // held: repeats without releases
        deliver(XCB_KEY_RELEASE, 160);
        deliver(XCB_KEY_PRESS, 160); // repeats as release and press at one time
        deliver(XCB_KEY_RELEASE, 190);
        // Lock and Mod2 are ignored, so after the release at 190 this press counts as new and
        // fires a second time.
        deliver(XCB_KEY_PRESS, 400, controlAlt | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
        deliver(XCB_KEY_RELEASE, 450);
        deliver(XCB_KEY_PRESS, 500, XCB_MOD_MASK_CONTROL); // Ctrl+D is another combination
        // Only the presses at 100 and 400 fire. The others are repeats, releases or Ctrl+D.
        EXPECT_EQ(activated.size(), 2);
        for (const QList<QVariant> &arguments : std::as_const(activated))
            EXPECT_EQ(arguments.at(0).toUInt(), 7u);
    }
    xcb_disconnect(connection);
}
