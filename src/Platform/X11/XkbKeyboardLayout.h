#pragma once

#include "Platform/KeyboardLayout.h"

#include <QAbstractNativeEventFilter>
#include <QMutex>

#include <memory>

struct xkb_context;
struct xkb_keymap;
struct xcb_connection_t;

// A keyboard layout read through xkbcommon: either a keymap compiled from
// layout names, or the keymap of an X server's core keyboard, whose active
// group is asked for at every lookup so that a layout switch shows at once.
// The server's keymap is read again whenever the server announces a new
// keyboard or a changed mapping (setxkbmap, a desktop's layout switch), as
// seen by the application's own connection once installed as its filter.
class XkbKeyboardLayout : public KeyboardLayout, public QAbstractNativeEventFilter {
public:
    static std::shared_ptr<XkbKeyboardLayout> fromNames(const QString &layout, const QString &variant);
    // The connection must outlive the layout.
    static std::shared_ptr<XkbKeyboardLayout> fromX11(xcb_connection_t *connection);

    ~XkbKeyboardLayout() override;
    std::optional<QString> unmodifiedText(quint32 x11Keycode) const override;
    std::optional<QString> keysymName(quint32 x11Keycode) const override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    XkbKeyboardLayout(xkb_context *context, xkb_keymap *keymap, xcb_connection_t *connection, qint32 device,
                      quint8 xkbEventBase);
    quint32 activeLayout() const;
    void reloadKeymap();

    xkb_context *m_context;
    mutable QMutex m_mutex; // guards m_keymap
    xkb_keymap *m_keymap;
    xcb_connection_t *m_connection; // null for a named layout
    qint32 m_device;
    quint8 m_xkbEventBase;
};
