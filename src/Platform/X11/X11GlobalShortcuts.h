#pragma once

#include "Platform/GlobalShortcuts.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QSet>

#include <xcb/xcb.h>

// Global shortcuts as passive key grabs on the root window. Each
// registration grabs four variants (with and without Caps Lock and Num
// Lock) so that the lock keys don't stop it; the grab's error is read
// before returning, so a combination held by another client fails at once.
class X11GlobalShortcuts : public GlobalShortcuts, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The connection (normally Qt's own) must outlive this object; key
    // events arrive through the application's native event filters.
    X11GlobalShortcuts(xcb_connection_t *connection, QObject *parent = nullptr);
    ~X11GlobalShortcuts() override;

    Kind kind() const override { return Kind::x11Grabs; }
    Result registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers, quint32 id) override;
    void unregisterShortcut(Reference reference) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Grab {
        xcb_keycode_t keycode;
        quint16 modifiers; // X11 modifier mask, without the lock keys
        quint32 id;
    };

    void readModifierMapping();
    quint16 x11Modifiers(Qt::KeyboardModifiers modifiers) const;
    QList<quint16> lockVariants() const;
    void ungrab(const Grab &grab);

    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
    quint16 m_altMask = XCB_MOD_MASK_1;
    quint16 m_superMask = XCB_MOD_MASK_4;
    quint16 m_numLockMask = XCB_MOD_MASK_2;
    QHash<Reference, Grab> m_grabs;
    Reference m_nextReference = 1;

    // Auto-repeat arrives either as further presses without a release, or
    // as a release and a press with the same time stamp.
    QSet<xcb_keycode_t> m_held;
    xcb_keycode_t m_lastReleasedKey = 0;
    xcb_timestamp_t m_lastReleaseTime = 0;
};
