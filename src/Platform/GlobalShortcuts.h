#pragma once

#include <QObject>

#include <optional>

// System-wide key grabs: a key held with modifiers is delivered to this
// process whichever application is in front.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    using Reference = quint64;

    // Statuses of a failed registration that no display server reported.
    static constexpr int noDisplayStatus = -1; // no X11 display (e.g. a Wayland session)
    static constexpr int unknownKeyStatus = -2; // the key has no keycode here
    // X11's BadAccess: the combination is held by another client, or by
    // another registration of this process.
    static constexpr int heldElsewhereStatus = 10;

    struct Result {
        std::optional<Reference> reference; // present on success
        int status = 0;                      // 0 on success
    };

    using QObject::QObject;

    // Grabs the key (an X11 keycode) with exactly these modifiers (Ctrl,
    // Alt, Shift, Meta for Super), whatever the state of Caps Lock and Num
    // Lock. Presses are reported with `id`.
    virtual Result registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers, quint32 id) = 0;
    // Releases the grab; an unknown reference does nothing.
    virtual void unregisterShortcut(Reference reference) = 0;

    // The process-wide instance: X11 key grabs when the application runs on
    // the xcb platform, otherwise one that fails every registration with
    // noDisplayStatus. Needs the QGuiApplication.
    static GlobalShortcuts &system();

signals:
    // One per press of a registered combination (auto-repeat is dropped), on
    // the main thread, from inside the native event dispatch.
    void activated(quint32 id);
};
