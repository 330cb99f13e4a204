#pragma once

class GlobalShortcuts;

// The process-wide global shortcuts, chosen once and named in the log: the
// desktop portal in a Wayland session whose portal offers global shortcuts,
// X11 key grabs when the application runs on the xcb platform, otherwise one
// that fails every registration with noDisplayStatus. Needs the
// QGuiApplication.
GlobalShortcuts &systemGlobalShortcuts();
