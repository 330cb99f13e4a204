#pragma once

#include <QList>

#include <functional>

class QWidget;

// Follows whether one of the application's real windows — history,
// settings, onboarding — is shown or only the tray icon is, and brings the
// application's window to the front when the first one appears.
// Re-evaluates on a later turn of the event loop after any window is
// activated or closed. Main thread only.
class WindowActivation {
public:
    enum class Presence { trayOnly, windowShown };

    WindowActivation() = delete;

    // While true the presence stays windowShown whatever is visible; the
    // onboarding window holds it while it is open.
    static inline bool pinnedWindowShown = false;

    // Watches every top-level window from now on; called once at launch.
    static void startObserving();
    // Schedules one evaluation and returns at once.
    static void refresh();

    static Presence presence();
    // Sets the presence without evaluating (the application sets trayOnly
    // at launch).
    static void setPresence(Presence presence);
    // The word the log line "activation policy → …" names it by.
    static const char *logName(Presence presence);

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
