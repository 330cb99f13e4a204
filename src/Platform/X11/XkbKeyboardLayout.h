#pragma once

#include "Platform/KeyboardLayout.h"

#include <memory>

struct xkb_context;
struct xkb_keymap;
struct xcb_connection_t;

// A keyboard layout read through xkbcommon: either a keymap compiled from
// layout names, or the keymap of an X server's core keyboard, whose active
// group is asked for at every lookup so that a layout switch shows at once.
class XkbKeyboardLayout : public KeyboardLayout {
public:
    static std::shared_ptr<XkbKeyboardLayout> fromNames(const QString &layout, const QString &variant);
    // The connection must outlive the layout.
    static std::shared_ptr<XkbKeyboardLayout> fromX11(xcb_connection_t *connection);

    ~XkbKeyboardLayout() override;
    std::optional<QString> unmodifiedText(quint32 x11Keycode) const override;

private:
    XkbKeyboardLayout(xkb_context *context, xkb_keymap *keymap, xcb_connection_t *connection, qint32 device);
    quint32 activeLayout() const;

    xkb_context *m_context;
    xkb_keymap *m_keymap;
    xcb_connection_t *m_connection; // null for a named layout
    qint32 m_device;
};
