/*
 * Implements global shortcuts as passive key grabs on the first screen's root window, over a
 * connection that Qt also reads. At construction it finds the root window and learns which real
 * modifiers carry Alt, Super and Num Lock. `registerShortcut` translates Qt modifiers, grabs all
 * four lock variants with checked requests, and records the grab under a new reference.
 * `nativeEventFilter` then consumes key events for grabbed keycodes and emits `activated` once per
 * physical press, using `m_held` and the last release to drop auto-repeat.
 */
#include "Platform/X11/X11GlobalShortcuts.h"

#include <QByteArray>

#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {

// Keysyms of the left and right Alt, Meta and Super keys and of Num Lock, matched against the
// modifier mapping.
constexpr xcb_keysym_t altLeft = 0xffe9, altRight = 0xffea, metaLeft = 0xffe7, metaRight = 0xffe8;
constexpr xcb_keysym_t superLeft = 0xffeb, superRight = 0xffec, numLock = 0xff7f;

// xcb replies and errors are malloc'ed and must be released with free.
struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

} // namespace

X11GlobalShortcuts::X11GlobalShortcuts(xcb_connection_t *connection, QObject *parent)
    : GlobalShortcuts(parent)
    , m_connection(connection)
{
    // If the setup lists no screen, `m_root` stays XCB_NONE and every registration returns
    // noDisplayStatus.
    if (const xcb_setup_t *setup = xcb_get_setup(m_connection)) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screens.rem > 0)
            m_root = screens.data->root;
    }
    readModifierMapping();
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    // Ungrabbing queues requests only; the flush sends them before the connection is used
    // elsewhere.
    for (const Grab &grab : std::as_const(m_grabs))
        ungrab(grab);
    xcb_flush(m_connection);
}

// Which real modifiers carry Alt, Super and Num Lock depends on the server's
// modifier mapping; the usual Mod1, Mod4 and Mod2 stay when it says nothing.
void X11GlobalShortcuts::readModifierMapping()
{
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    if (!mapping || !symbols) {
        xcb_key_symbols_free(symbols);
        return;
    }
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    // The reply holds eight rows, one per modifier (Shift, Lock, Control, Mod1 to Mod5), each with
    // `perModifier` keycodes and zero for unused slots.
    const int perModifier = mapping->keycodes_per_modifier;
    quint16 alt = 0, super = 0, numLockMask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            if (keycode == 0)
                continue;
            const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, keycode, 0);
            // Row index to mask: Mod1 is row 3, so its mask is 1 << 3 = 8, the value of
            // XCB_MOD_MASK_1.
            const quint16 mask = quint16(1u << modifier);
            // Shift, Lock and Control are fixed; only Mod1 to Mod5 vary.
            if (modifier < 3)
                continue;
            // Masks are OR'd, so a mapping that puts Alt keys on two modifiers yields both bits.
            if (keysym == altLeft || keysym == altRight || keysym == metaLeft || keysym == metaRight)
                alt |= mask;
            else if (keysym == superLeft || keysym == superRight)
                super |= mask;
            else if (keysym == numLock)
                numLockMask |= mask;
        }
    }
    xcb_key_symbols_free(symbols);
    // Each default mask is replaced only when some key was found for it.
    if (alt)
        m_altMask = alt;
    if (super)
        m_superMask = super;
    if (numLockMask)
        m_numLockMask = numLockMask;
}

quint16 X11GlobalShortcuts::x11Modifiers(Qt::KeyboardModifiers modifiers) const
{
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= m_altMask;
    if (modifiers & Qt::MetaModifier)
        mask |= m_superMask;
    return mask;
}

QList<quint16> X11GlobalShortcuts::lockVariants() const
{
    // The four combinations of Caps Lock and Num Lock, so a grab fires whichever of them is on.
    return {0, XCB_MOD_MASK_LOCK, m_numLockMask, quint16(XCB_MOD_MASK_LOCK | m_numLockMask)};
}

GlobalShortcuts::Result X11GlobalShortcuts::registerShortcut(quint32 x11Keycode, Qt::KeyboardModifiers modifiers,
                                                             quint32 id)
{
    if (m_root == XCB_NONE)
        return {std::nullopt, noDisplayStatus};
    // X keycodes lie in 8 to 255; anything else cannot be grabbed.
    if (x11Keycode < 8 || x11Keycode > 255)
        return {std::nullopt, unknownKeyStatus};
    const Grab grab{xcb_keycode_t(x11Keycode), x11Modifiers(modifiers), id};
    for (const Grab &held : std::as_const(m_grabs)) {
        // The server lets a client grab its own combination twice, the later
        // grab silently replacing the earlier one.
        if (held.keycode == grab.keycode && held.modifiers == grab.modifiers)
            return {std::nullopt, heldElsewhereStatus};
    }

    QList<quint16> grabbed;
    for (const quint16 lock : lockVariants()) {
        // The checked request plus `xcb_request_check` waits for the server's answer, so a
        // combination held by another client fails here with its error code.
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, /*owner_events=*/0, m_root,
                                                              grab.modifiers | lock, grab.keycode, XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC);
        XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
        if (error) {
            // Rolls back the variants already grabbed, so a failed registration leaves no partial
            // grab.
            for (const quint16 done : std::as_const(grabbed))
                xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers | done);
            xcb_flush(m_connection);
            return {std::nullopt, int(error->error_code)};
        }
        grabbed << lock;
    }
    // References start at 1 and only increase, so a reference is never reused.
    const Reference reference = m_nextReference++;
    m_grabs.insert(reference, grab);
    return {reference, 0};
}

void X11GlobalShortcuts::unregisterShortcut(Reference reference)
{
    // An unknown or already removed reference is ignored.
    const auto found = m_grabs.constFind(reference);
    if (found == m_grabs.constEnd())
        return;
    ungrab(*found);
    m_held.remove(found->keycode);
    m_grabs.erase(found);
    xcb_flush(m_connection);
}

void X11GlobalShortcuts::ungrab(const Grab &grab)
{
    for (const quint16 lock : lockVariants())
        xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers | lock);
}

bool X11GlobalShortcuts::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client; masking it lets those match too.
    const uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release share one layout.
    const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
    // Only events for the root window's grabs are considered.
    if (key->event != m_root)
        return false;

    // Lock masks are left out, so Caps Lock or Num Lock do not stop a match.
    const quint16 relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | m_altMask | m_superMask;
    const Grab *match = nullptr;
    bool ours = false;
    for (const Grab &grab : std::as_const(m_grabs)) {
        if (grab.keycode != key->detail)
            continue;
        // Any grab on this keycode makes the event ours, even with other modifiers, so the event
        // is consumed without firing.
        ours = true;
        if (grab.modifiers == (key->state & relevant))
            match = &grab;
    }
    if (!ours)
        return false;

    if (type == XCB_KEY_RELEASE) {
        m_held.remove(key->detail);
        m_lastReleasedKey = key->detail;
        m_lastReleaseTime = key->time;
        return true;
    }
    // For example, a release at time 1000 followed by a press at time 1000 counts as a repeat; a
    // press at a later time is new.
    const bool repeat = m_held.contains(key->detail)
                        || (key->detail == m_lastReleasedKey && key->time == m_lastReleaseTime);
    // A press with non-matching modifiers also marks the key held, so a repeat after changing
    // modifiers does not fire either.
    m_held.insert(key->detail);
    if (match && !repeat)
        emit activated(match->id);
    return true;
}
