#include "Hotkeys/SystemGlobalShortcuts.h"

#include "Core/Log.h"
#include "Platform/Portal/PortalGlobalShortcuts.h"
#include "Platform/UnavailableGlobalShortcuts.h"
#include "Platform/X11/X11GlobalShortcuts.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace {

// Whether the session is a Wayland one, whatever platform Qt runs on.
bool isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || (qGuiApp && QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
}

} // namespace

GlobalShortcuts &systemGlobalShortcuts()
{
    // Lives as long as the process: parenting it to the application would
    // ungrab through a connection that the application has already closed.
    static GlobalShortcuts *shortcuts = []() -> GlobalShortcuts * {
        // Under Xwayland, X11 grabs fire only while an X11 window has the
        // focus: a Wayland session asks its portal first.
        if (isWaylandSession()) {
            const QDBusConnection bus = QDBusConnection::sessionBus();
            if (PortalGlobalShortcuts::isOffered(bus)) {
                qCInfo(lcHotkeys, "Global hot keys: the desktop portal's global shortcuts");
                return new PortalGlobalShortcuts(bus);
            }
        }
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 && x11->connection()) {
            qCInfo(lcHotkeys, "Global hot keys: X11 key grabs");
            auto *grabs = new X11GlobalShortcuts(x11->connection());
            qGuiApp->installNativeEventFilter(grabs);
            return grabs;
        }
        qCInfo(lcHotkeys, "Global hot keys: none in this session (no X11 display, no portal global shortcuts); "
                          "the desktop's keyboard settings can run ponderly --toggle-session, --echo and --assist");
        return new UnavailableGlobalShortcuts;
    }();
    return *shortcuts;
}
