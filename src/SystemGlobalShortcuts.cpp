/*
 * Chooses the global-shortcut implementation once per process and logs the choice. The choice
 * rests on whether this is a Wayland session, whether its portal offers shortcuts, and whether an
 * X11 connection exists. Later calls return the same object, which is never deleted.
 */
#include "SystemGlobalShortcuts.h"

#include "Core/Log.h"
#include "Hotkeys/GlobalShortcutsChoice.h"
#include "Platform/Portal/PortalGlobalShortcuts.h"
#include "Platform/UnavailableGlobalShortcuts.h"
#include "Platform/X11/X11GlobalShortcuts.h"
#include "SystemComponents.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

GlobalShortcuts &systemGlobalShortcuts()
{
    // Lives as long as the process: parenting it to the application would
    // ungrab through a connection that the application has already closed.
    static GlobalShortcuts *shortcuts = []() -> GlobalShortcuts * {
        const bool wayland = GlobalShortcutsChoice::isWaylandSession();
        const QDBusConnection bus = QDBusConnection::sessionBus();
        // The portal is probed only in a Wayland session and counts as absent elsewhere.
        const bool portal = wayland && PortalGlobalShortcuts::isOffered(bus);
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        switch (GlobalShortcutsChoice::choose(wayland, portal, x11 && x11->connection())) {
        case GlobalShortcuts::Kind::portal:
            qCInfo(lcHotkeys, "Global hot keys: the desktop portal's global shortcuts");
            // The last argument opens a new, separately named session-bus connection each time it
            // is called, counting up from ponderly-portal-1.
            return new PortalGlobalShortcuts(bus, SystemComponents::keyboardLayout(), nullptr, [] {
                static int reconnections = 0;
                return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                     QStringLiteral("ponderly-portal-%1").arg(++reconnections));
            });
        case GlobalShortcuts::Kind::x11Grabs: {
            qCInfo(lcHotkeys, "Global hot keys: X11 key grabs");
            auto *grabs = new X11GlobalShortcuts(x11->connection());
            // Installed as a native event filter so the grabs see the X server's key events.
            qGuiApp->installNativeEventFilter(grabs);
            return grabs;
        }
        case GlobalShortcuts::Kind::unavailable:
            break;
        }
        // Both cases return the same fallback object; only the log line depends on the session
        // type.
        if (wayland)
            qCInfo(lcHotkeys, "Global hot keys: none in this Wayland session (its portal offers no global "
                              "shortcuts, and X11 grabs would fire only while an X11 window has the focus); the "
                              "desktop's keyboard settings can run ponderly --toggle-session, --echo and --assist");
        else
            qCInfo(lcHotkeys, "Global hot keys: none in this session (no X11 display); the desktop's keyboard "
                              "settings can run ponderly --toggle-session, --echo and --assist");
        return new UnavailableGlobalShortcuts;
    }();
    return *shortcuts;
}
