/*
 * Wraps an xkbcommon keymap, compiled either from layout and variant names or from the X server's
 * core keyboard, and names keys by what they type. `unmodifiedText` and `keysymName` read level 0
 * of the active layout; `unmodifiedText` falls back to dead-key accents and keypad characters. A
 * keymap taken from X is recompiled when an XKB new-keyboard or map notify event passes the native
 * event filter. `m_mutex` guards the swap of `m_keymap` against the lookups running under it.
 */
#include "Platform/X11/XkbKeyboardLayout.h"

#include <QByteArray>
#include <QMutexLocker>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <utility>

namespace {

// A dead key types nothing by itself; it is named by its accent, as the
// keyboard's own label shows it.
std::optional<QString> deadKeyAccent(xkb_keysym_t symbol)
{
    switch (symbol) {
    case XKB_KEY_dead_grave:
        return QStringLiteral("`");
    case XKB_KEY_dead_acute:
        return QStringLiteral("\u00B4");
    case XKB_KEY_dead_circumflex:
        return QStringLiteral("^");
    case XKB_KEY_dead_tilde:
        return QStringLiteral("~");
    case XKB_KEY_dead_macron:
        return QStringLiteral("\u00AF");
    case XKB_KEY_dead_breve:
        return QStringLiteral("\u02D8");
    case XKB_KEY_dead_abovedot:
        return QStringLiteral("\u02D9");
    case XKB_KEY_dead_diaeresis:
        return QStringLiteral("\u00A8");
    case XKB_KEY_dead_abovering:
        return QStringLiteral("\u02DA");
    case XKB_KEY_dead_doubleacute:
        return QStringLiteral("\u02DD");
    case XKB_KEY_dead_caron:
        return QStringLiteral("\u02C7");
    case XKB_KEY_dead_cedilla:
        return QStringLiteral("\u00B8");
    case XKB_KEY_dead_ogonek:
        return QStringLiteral("\u02DB");
    default:
        return std::nullopt;
    }
}

std::optional<QString> printableText(xkb_keysym_t symbol)
{
    char buffer[64] = {};
    // The buffer easily holds any single keysym's UTF-8 text, so `-1` does not occur in practice
    // but is still rejected.
    const int length = xkb_keysym_to_utf8(symbol, buffer, sizeof buffer);
    // Zero for no text, -1 for a too small buffer; length counts the NUL.
    if (length <= 1)
        return std::nullopt;
    const QString text = QString::fromUtf8(buffer, length - 1);
    for (const QChar c : text) {
        // Keysyms whose text is a control character name no printable key.
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return text;
}

bool isKeypadSymbol(xkb_keysym_t symbol)
{
    // The range runs from KP_Space up to the keypad digits and so includes the keypad's navigation
    // keysyms.
    return symbol >= XKB_KEY_KP_Space && symbol <= XKB_KEY_KP_9;
}

} // namespace

std::shared_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(const QString &layout, const QString &variant)
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    xkb_rule_names names{};
    // Empty names become null fields, which xkbcommon fills from its defaults.
    names.layout = layout.isEmpty() ? nullptr : layoutName.constData();
    names.variant = variant.isEmpty() ? nullptr : variantName.constData();
    // The name buffers above stay alive until after compilation reads them.
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    // Without a connection and with device -1, `activeLayout` always returns 0 and keymap events
    // are ignored.
    return std::shared_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(context, keymap, nullptr, -1, 0));
}

std::shared_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromX11(xcb_connection_t *connection)
{
    quint8 eventBase = 0;
    // The XKB event base is kept so that `nativeEventFilter` can recognise the extension's events.
    if (!connection
        || !xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr))
        return nullptr;
    const qint32 device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return nullptr;
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    xkb_keymap *keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::shared_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(context, keymap, connection, device, eventBase));
}

XkbKeyboardLayout::XkbKeyboardLayout(xkb_context *context, xkb_keymap *keymap, xcb_connection_t *connection,
                                     qint32 device, quint8 xkbEventBase)
    : m_context(context)
    , m_keymap(keymap)
    , m_connection(connection)
    , m_device(device)
    , m_xkbEventBase(xkbEventBase)
{
}

bool XkbKeyboardLayout::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_connection || eventType != "xcb_generic_event_t")
        return false;
    // Every XKB event starts with the extension's event code and its own
    // type: XkbNewKeyboardNotify (0) or XkbMapNotify (1) change the keymap.
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const auto *bytes = reinterpret_cast<const quint8 *>(event);
    // The top bit marking sent events is masked off before the event code is compared.
    if ((event->response_type & 0x7F) == m_xkbEventBase && (bytes[1] == 0 || bytes[1] == 1))
        reloadKeymap();
    return false; // Qt's own keyboard handling needs the event too
}

void XkbKeyboardLayout::reloadKeymap()
{
    // The new keymap is compiled outside the lock; if compilation fails, the old keymap stays.
    xkb_keymap *fresh = xkb_x11_keymap_new_from_device(m_context, m_connection, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!fresh)
        return;
    QMutexLocker lock(&m_mutex);
    // Only the swap happens under the lock, and the old keymap is released after it.
    xkb_keymap_unref(std::exchange(m_keymap, fresh));
}

XkbKeyboardLayout::~XkbKeyboardLayout()
{
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

quint32 XkbKeyboardLayout::activeLayout() const
{
    if (!m_connection)
        return 0;
    // A fresh state is read from the device on each call, so the layout the server has active now
    // is always used.
    xkb_state *state = xkb_x11_state_new_from_device(m_keymap, m_connection, m_device);
    if (!state)
        return 0;
    const quint32 layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
    return layout;
}

std::optional<QString> XkbKeyboardLayout::unmodifiedText(quint32 x11Keycode) const
{
    QMutexLocker lock(&m_mutex);
    const xkb_keysym_t *symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(m_keymap, x11Keycode, activeLayout(), 0, &symbols);
    // Keys with no symbol or several symbols at this level get no name.
    if (count != 1)
        return std::nullopt;
    if (auto accent = deadKeyAccent(symbols[0]))
        return accent;
    if (auto text = printableText(symbols[0]))
        return text;
    // A keypad key without Num Lock moves the cursor; it is named by what it
    // types with Num Lock on, the level that gives a keypad character.
    if (!isKeypadSymbol(symbols[0]))
        return std::nullopt;
    const xkb_layout_index_t layout = activeLayout();
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap, x11Keycode, layout);
    // Level 0 is skipped because it already gave the cursor-moving keysym.
    for (xkb_level_index_t level = 1; level < levels; ++level) {
        if (xkb_keymap_key_get_syms_by_level(m_keymap, x11Keycode, layout, level, &symbols) == 1
            && isKeypadSymbol(symbols[0])) {
            if (auto text = printableText(symbols[0]))
                return text;
        }
    }
    return std::nullopt;
}

std::optional<QString> XkbKeyboardLayout::keysymName(quint32 x11Keycode) const
{
    QMutexLocker lock(&m_mutex);
    const xkb_keysym_t *symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(m_keymap, x11Keycode, activeLayout(), 0, &symbols) != 1)
        return std::nullopt;
    char name[64] = {};
    // Unknown keysyms give no name rather than an empty string.
    if (xkb_keysym_get_name(symbols[0], name, sizeof name) <= 0)
        return std::nullopt;
    return QString::fromLatin1(name);
}
