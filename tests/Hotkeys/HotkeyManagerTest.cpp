/*
 * Checks HotkeyManager against RecordingGlobalShortcuts, a double that logs each register and
 * unregister call as text and hands out references 1, 2, 3 and so on. A press is queued, and its
 * handler runs only when the event loop is processed. Registering an action first releases the
 * reference its earlier combination held. A failed registration logs the combination and a status.
 * With the portal kind, an action counts as registered once the call succeeds, but as bound only
 * after the desktop names its trigger. When the service returns, only the actions whose
 * registration it failed are registered again.
 */
#include "Core/Log.h"
#include "Hotkeys/HotkeyManager.h"
#include "Platform/UnavailableGlobalShortcuts.h"
#include "RecordingGlobalShortcuts.h"
#include "support/LogLines.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// The register calls and log lines below show these two flags turning into Qt's Ctrl and Alt
// modifiers, so {2, optionCommand} is logged as Ctrl+Alt+D.
constexpr quint64 optionCommand = HotkeyCombo::optionFlag | HotkeyCombo::commandFlag;
// The fake prints modifiers in base 16, so expected call strings embed the Ctrl|Alt mask in hex
// too.
const QString ctrlAlt = QString::number(int(Qt::ControlModifier | Qt::AltModifier), 16);

} // namespace

// The ids pressed show the mapping: 1 is startStop and 3 is escalateFull, so the expected run
// order follows the presses 1, 3, 1.
TEST(HotkeyManager, RunsEachPressedActionLaterOnTheMainQueueInOrder)
{
    RecordingGlobalShortcuts shortcuts;
    HotkeyManager manager(shortcuts);
    QStringList ran;
    manager.handlers[HotkeyManager::Action::startStop] = [&] { ran << QStringLiteral("startStop"); };
    manager.handlers[HotkeyManager::Action::escalateFull] = [&] { ran << QStringLiteral("escalateFull"); };

    // 2 has no handler; 0 and 4 are no action's identifier.
    for (const quint32 id : {1u, 3u, 0u, 2u, 4u, 1u})
        shortcuts.press(id);
    // Handlers are never called from inside the activated signal; they are queued.
    EXPECT_TRUE(ran.isEmpty());
    // Draining the queue here runs the three queued handlers in press order and drops ids 0, 2 and
    // 4.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran,
              QStringList({QStringLiteral("startStop"), QStringLiteral("escalateFull"), QStringLiteral("startStop")}));
}

// Here "as N" is the action id, while "unregister N" is the fake's reference. The first register
// gets reference 1. The second register of the same combination releases 1 and gets 2. Echo gets
// 3. The later unregister releases 2.
TEST(HotkeyManager, RegisteringReleasesTheActionsEarlierCombinationFirst)
{
    RecordingGlobalShortcuts shortcuts;
    HotkeyManager manager(shortcuts);
    const HotkeyCombo ctrlAltD{2, optionCommand};

    // Unregistering an action that holds nothing produces no call.
    manager.unregister(HotkeyManager::Action::startStop);
    manager.registerCombo(ctrlAltD, HotkeyManager::Action::startStop);
    manager.registerCombo(ctrlAltD, HotkeyManager::Action::startStop);
    manager.registerCombo({14, HotkeyCombo::shiftFlag}, HotkeyManager::Action::escalateEcho);
    manager.unregister(HotkeyManager::Action::startStop);
    // The second unregister finds nothing left to release and records nothing.
    manager.unregister(HotkeyManager::Action::startStop);

    EXPECT_EQ(shortcuts.calls, QStringList({
                                   QStringLiteral("register 40/%1 as 1").arg(ctrlAlt),
                                   QStringLiteral("unregister 1"),
                                   QStringLiteral("register 40/%1 as 1").arg(ctrlAlt),
                                   QStringLiteral("register 26/%1 as 2").arg(int(Qt::ShiftModifier), 0, 16),
                                   QStringLiteral("unregister 2"),
                               }));
    EXPECT_FALSE(manager.isRegistered(HotkeyManager::Action::startStop));
    EXPECT_TRUE(manager.isRegistered(HotkeyManager::Action::escalateEcho));
}

TEST(HotkeyManager, AFailedRegistrationLeavesTheActionWithoutAHotKeyAndSaysSo)
{
    // In each row, answer is what the fake returns instead of a fresh reference, and line is the
    // single log line expected.
    struct Row {
        const char *name;
        std::optional<GlobalShortcuts::Result> answer;
        HotkeyCombo combo;
        HotkeyManager::Action action;
        const char *line;
    };
    const Row rows[] = {
        {"held by another client",
         GlobalShortcuts::Result{std::nullopt, 10},
         {14, optionCommand},
         HotkeyManager::Action::escalateEcho,
         "[Ponderly] Failed to register hotkey Ctrl+Alt+E for escalateEcho (status 10)"},
        {"success without a reference",
         GlobalShortcuts::Result{std::nullopt, 0},
         {49, HotkeyCombo::controlFlag},
         HotkeyManager::Action::escalateFull,
         "[Ponderly] Failed to register hotkey Super+Space for escalateFull (status 0)"},
        {"a key with no keycode",
         std::nullopt,
         {0x34, HotkeyCombo::commandFlag},
         HotkeyManager::Action::startStop,
         "[Ponderly] Failed to register hotkey Ctrl+? for startStop (status -2)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RecordingGlobalShortcuts shortcuts;
        HotkeyManager manager(shortcuts);
        // This earlier registration holds reference 1, so every row can check that the failed
        // attempt still released it.
        manager.registerCombo({3, optionCommand}, row.action);
        ASSERT_TRUE(manager.isRegistered(row.action));

        // nextResult is used up by the next register call only.
        shortcuts.nextResult = row.answer;
        // Lines are collected only from here, so the successful registration above adds none.
        LogLines log(lcHotkeys());
        manager.registerCombo(row.combo, row.action);
        EXPECT_FALSE(manager.isRegistered(row.action));
        // The old reference is released even when the manager never calls the service, as in the
        // row with a key that has no keycode.
        EXPECT_TRUE(shortcuts.calls.contains(QStringLiteral("unregister 1")));
        EXPECT_EQ(log.lines(), QStringList{QString::fromUtf8(row.line)});
    }
}

// With this backend every attempt reports status -1, and nothing stays registered.
TEST(HotkeyManager, WithoutAnX11DisplayEveryRegistrationFails)
{
    UnavailableGlobalShortcuts shortcuts;
    HotkeyManager manager(shortcuts);
    LogLines log(lcHotkeys());
    manager.registerCombo({2, optionCommand}, HotkeyManager::Action::startStop);
    EXPECT_FALSE(manager.isRegistered(HotkeyManager::Action::startStop));
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("[Ponderly] Failed to register hotkey Ctrl+Alt+D for startStop (status -1)")});
}

// A desktop that chooses the keys and answers later, as the portal does;
// start/stop and echo registered.
class DesktopChosenHotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kind is set before SetUp registers anything, so both registrations go through the
        // desktop-chosen path. startStop gets reference 1 and escalateEcho gets reference 2.
        shortcuts.recordedKind = GlobalShortcuts::Kind::portal;
        manager.registerCombo({2, optionCommand}, HotkeyManager::Action::startStop);
        manager.registerCombo({14, optionCommand}, HotkeyManager::Action::escalateEcho);
    }

    RecordingGlobalShortcuts shortcuts;
    // Declared after shortcuts, so it is constructed after the object it uses and destroyed before
    // it.
    HotkeyManager manager{shortcuts};
};

TEST_F(DesktopChosenHotkeys, OneIsBoundOnlyOnceTheDesktopSaysWhich)
{
    ASSERT_TRUE(manager.isRegistered(HotkeyManager::Action::startStop));
    EXPECT_FALSE(manager.isBound(HotkeyManager::Action::startStop)) << "the desktop has not answered";

    shortcuts.assign(1, QStringLiteral("Ctrl+Alt+D"));
    // An empty trigger means the desktop gave reference 2 no key.
    shortcuts.assign(2, QString());
    EXPECT_TRUE(manager.isBound(HotkeyManager::Action::startStop));
    EXPECT_FALSE(manager.isBound(HotkeyManager::Action::escalateEcho)) << "it gave no key";

    // Grabs answer at once: registered is bound.
    RecordingGlobalShortcuts grabs;
    // This double keeps the default grab kind, where a successful registration is bound at once.
    HotkeyManager grabbing(grabs);
    grabbing.registerCombo({2, optionCommand}, HotkeyManager::Action::startStop);
    EXPECT_TRUE(grabbing.isBound(HotkeyManager::Action::startStop));
}

TEST_F(DesktopChosenHotkeys, WhatTheDesktopFailedIsRegisteredAgainWhenItComesBackAndNothingElse)
{
    // escalateFull takes reference 3 and is then released by its owner, so the return below must
    // not bring it back.
    manager.registerCombo({3, optionCommand}, HotkeyManager::Action::escalateFull);
    manager.unregister(HotkeyManager::Action::escalateFull);
    shortcuts.assign(1, QStringLiteral("Ctrl+Alt+D"));
    shortcuts.assign(2, QStringLiteral("Ctrl+Alt+E"));

    shortcuts.failLater(1, GlobalShortcuts::portalGoneStatus);
    shortcuts.failLater(2, GlobalShortcuts::portalGoneStatus);
    EXPECT_FALSE(manager.isRegistered(HotkeyManager::Action::startStop));
    // Clearing here leaves only what the return registers.
    shortcuts.calls.clear();

    shortcuts.comeBack();
    EXPECT_TRUE(manager.isRegistered(HotkeyManager::Action::startStop));
    EXPECT_TRUE(manager.isRegistered(HotkeyManager::Action::escalateEcho));
    EXPECT_FALSE(manager.isRegistered(HotkeyManager::Action::escalateFull)) << "released by the owner, stays released";
    // Registrations after the return are compared sorted, because their order is not checked.
    QStringList sorted = shortcuts.calls;
    sorted.sort();
    EXPECT_EQ(sorted, QStringList({QStringLiteral("register 26/%1 as 2").arg(ctrlAlt),
                                   QStringLiteral("register 40/%1 as 1").arg(ctrlAlt)}));
    EXPECT_FALSE(manager.isBound(HotkeyManager::Action::startStop)) << "until the new session says which key";

    // A second return registers nothing twice.
    shortcuts.calls.clear();
    // Both actions are registered again by now, so nothing is left to redo.
    shortcuts.comeBack();
    EXPECT_TRUE(shortcuts.calls.isEmpty()) << shortcuts.calls.join(u';').toStdString();
}
