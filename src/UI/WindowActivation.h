#pragma once

#include <QList>

#include <functional>

class QWidget;

// Keeps the application "regular" (its window raised and activated, the
// counterpart of a dock presence) while one of its real windows — history,
// settings, onboarding — is visible, and "accessory" (only the tray icon)
// otherwise. Re-evaluates on a later turn of the event loop after any
// window is activated or closed. Main thread only.
class WindowActivation {
public:
    enum class Policy { accessory, regular };

    WindowActivation() = delete;

    // While true the policy stays regular whatever is visible; the
    // onboarding window holds it while it is open.
    static inline bool pinnedRegular = false;

    // Watches every top-level window from now on; called once at launch.
    static void startObserving();
    // Schedules one evaluation and returns at once.
    static void refresh();

    static Policy policy();
    // Sets the policy without evaluating (the application sets accessory at
    // launch, the save dialog sets and restores it).
    static void setPolicy(Policy policy);
    static const char *name(Policy policy);

    // Whether a window counts as one of the application's real windows:
    // visible, titled (framed, a normal window or dialog), not a tool
    // window, titled with text, and not the tray's own (its class name
    // names none of "StatusBar", "MenuBarExtra", "PopoverWindow").
    static bool isRealWindow(const QWidget &window);
    static bool hasVisibleWindow(const QList<QWidget *> &windows);

    // Brings the application to the front: raises and activates its first
    // real window. Replaceable so tests can count activations.
    static std::function<void()> &activator();

private:
    static void apply();
};
