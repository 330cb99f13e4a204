/*
 * Tracks whether a real application window is on screen or only the tray icon is present. An event
 * filter on the application sees activate, close and hide events of every object and queues
 * apply() whenever one concerns a top-level widget. apply() derives the presence from the pinned
 * flag and the visible windows, stores it in the file-scope currentPresence, logs each change, and
 * calls the replaceable activator only when the presence turns to windowShown. startObserving must
 * run once before any change is heard; setPresence seeds the state without evaluating.
 */
#include "UI/WindowActivation.h"

#include "Core/Log.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

namespace {

// Shared by presence(), setPresence() and apply(); it starts as trayOnly.
WindowActivation::Presence currentPresence = WindowActivation::Presence::trayOnly;

// Hears of every top-level window becoming active or closing.
class WindowObserver final : public QObject {
public:
    using QObject::QObject;

protected:
    // Always returns false, so every event still reaches its own target.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::WindowActivate: // became key and main
        case QEvent::Close: // about to close
        case QEvent::Hide: {
            auto *widget = qobject_cast<QWidget *>(watched);
            // Child widgets also get these events; only top-level windows trigger a refresh.
            if (widget && widget->isWindow())
                WindowActivation::refresh();
            break;
        }
        default:
            break;
        }
        return false;
    }
};

// Uses the order of topLevelWidgets and stops at the first match; it does nothing when no real
// window is found.
void raiseFirstRealWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (WindowActivation::isRealWindow(*window)) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

} // namespace

std::function<void()> &WindowActivation::activator()
{
    // A function-local static, so callers can reassign the stored callable through the returned
    // reference.
    static std::function<void()> activate = raiseFirstRealWindow;
    return activate;
}

void WindowActivation::startObserving()
{
    // Static guard, so a second call installs no second filter.
    static WindowObserver *observer = nullptr;
    if (observer)
        return;
    // Parented to qApp, so the application deletes it.
    observer = new WindowObserver(qApp);
    qApp->installEventFilter(observer);
}

void WindowActivation::refresh()
{
    // Later, so that the window that caused this has finished becoming
    // active or closing.
    QMetaObject::invokeMethod(qApp, &WindowActivation::apply, Qt::QueuedConnection);
}

WindowActivation::Presence WindowActivation::presence()
{
    return currentPresence;
}

void WindowActivation::setPresence(Presence presence)
{
    currentPresence = presence;
}

const char *WindowActivation::logName(Presence presence)
{
    // Every presence other than windowShown is logged as "accessory".
    return presence == Presence::windowShown ? "regular" : "accessory";
}

bool WindowActivation::isRealWindow(const QWidget &window)
{
    if (!window.isWindow() || !window.isVisible())
        return false;
    const Qt::WindowType type = window.windowType();
    if (type != Qt::Window && type != Qt::Dialog)
        return false; // tool windows, popups, tooltips, splash screens
    if (window.windowFlags().testFlag(Qt::FramelessWindowHint))
        return false; // no title bar
    if (window.windowTitle().isEmpty())
        return false;
    // Substring match on the widget's class name, so any class whose name contains one of these
    // words is excluded.
    const QString className = QString::fromLatin1(window.metaObject()->className());
    for (const char *own : {"StatusBar", "MenuBarExtra", "PopoverWindow"}) {
        if (className.contains(QLatin1String(own)))
            return false;
    }
    return true;
}

bool WindowActivation::hasVisibleWindow(const QList<QWidget *> &windows)
{
    for (const QWidget *window : windows) {
        // Null entries are skipped.
        if (window && isRealWindow(*window))
            return true;
    }
    return false;
}

void WindowActivation::apply()
{
    // The pinned flag wins even with no visible window.
    const Presence wanted = pinnedWindowShown || hasVisibleWindow(QApplication::topLevelWidgets())
                                ? Presence::windowShown
                                : Presence::trayOnly;
    // Repeated events that leave the presence as it is produce no log line and no activation, so
    // the activator runs only on a change to windowShown.
    if (wanted == currentPresence)
        return;
    currentPresence = wanted;
    qCInfo(lcWindowActivation, "activation policy → %s", logName(wanted));
    // An emptied activator is skipped rather than called.
    if (wanted == Presence::windowShown && activator())
        activator()();
}
