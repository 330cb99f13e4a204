#pragma once

class GlobalShortcuts;

// The process-wide global shortcuts, chosen once and named in the log: the
// desktop portal in a Wayland session whose portal offers global shortcuts,
// X11 key grabs when the application runs on the xcb platform outside a
// Wayland session, otherwise one that fails every registration with
// noDisplayStatus (GlobalShortcutsChoice). Needs the
// QGuiApplication.
GlobalShortcuts &systemGlobalShortcuts();
