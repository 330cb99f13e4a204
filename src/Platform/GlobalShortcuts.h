#pragma once

#include <QObject>
#include <QString>

#include <optional>

// System-wide key grabs: a key held with modifiers is delivered to this
// process whichever application is in front.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    using Reference = quint64;

    enum class Kind {
        x11Grabs, // passive key grabs on the X11 root window
        portal, // the desktop portal's global shortcuts (Wayland)
        unavailable, // neither: the desktop's own shortcut settings must run our commands
    };

    // Statuses of a failed registration that no display server reported.
    static constexpr int noDisplayStatus = -1; // no X11 display (e.g. a Wayland session)
    static constexpr int unknownKeyStatus = -2; // the key has no keycode here
    static constexpr int portalGoneStatus = -3; // the desktop portal did not answer, or went away
    static constexpr int malformedReplyStatus = -4; // the portal answered with values of the wrong types
    // X11's BadAccess: the combination is held by another client, or by
    // another registration of this process.
    static constexpr int heldElsewhereStatus = 10;

    struct Result {
        std::optional<Reference> reference; // present on success
        int status = 0; // 0 on success
    };

    using QObject::QObject;

    // Registrations that answer at once, as grabs do, unless overridden.
    virtual Kind kind() const { return Kind::x11Grabs; }

    // How the desktop lists the shortcut with this id in its own settings:
    // a stable name it is stored under and a description. Only a desktop
    // that manages the shortcuts itself (the portal) uses them.
    virtual void describe(quint32 id, const QString &name, const QString &description)
    {
        Q_UNUSED(id)
        Q_UNUSED(name)
        Q_UNUSED(description)
    }

    // Grabs the key (an X11 keycode) with exactly these modifiers (Ctrl,
    // Alt, Shift, Meta for Super), whatever the state of Caps Lock and Num
    // Lock. Presses are reported with `id`.
    virtual Result registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers, quint32 id) = 0;
    // Releases the grab; an unknown reference does nothing.
    virtual void unregisterShortcut(Reference reference) = 0;

signals:
    // One per press of a registered combination (auto-repeat is dropped), on
    // the main thread, from inside the native event dispatch.
    void activated(quint32 id);
    // A registration that was accepted at first failed later: the desktop
    // refused it, or went away. The reference is dead.
    void registrationFailed(Reference reference, int status);
    // What the desktop assigned to a registration, in its own words; empty
    // when it assigned no key. Only desktops that choose keys report this.
    void triggerAssigned(Reference reference, const QString &trigger);
    // The desktop's service is there again after it went away (or came
    // late): registrations it failed may be made again.
    void serviceReturned();
};
