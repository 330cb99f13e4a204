#include "Platform/GlobalShortcuts.h"

#include "Platform/UnavailableGlobalShortcuts.h"
#include "Platform/X11/X11GlobalShortcuts.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

GlobalShortcuts &GlobalShortcuts::system()
{
    // Lives as long as the process: parenting it to the application would
    // ungrab through a connection that the application has already closed.
    static GlobalShortcuts *shortcuts = []() -> GlobalShortcuts * {
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 && x11->connection()) {
            auto *grabs = new X11GlobalShortcuts(x11->connection());
            qGuiApp->installNativeEventFilter(grabs);
            return grabs;
        }
        return new UnavailableGlobalShortcuts;
    }();
    return *shortcuts;
}
