// Presses a key combination on a KWin compositor through its fake-input
// protocol, as a real keyboard would: each key down in the order given,
// then up in reverse. Keys are Linux input event codes.
//
//   kwin_fake_keys 29 56 32     Ctrl+Alt+D (KEY_LEFTCTRL, KEY_LEFTALT, KEY_D)
//
// KWin lets a client use the protocol only with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in its own environment.

#include "fake-input-client-protocol.h"
// The scanner's C code, after the header that declares its interface
// extern "C": compiled as C++ alone, its constants would not be seen.
#include "fake-input-protocol.c"

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Globals {
    org_kde_kwin_fake_input *fakeInput = nullptr;
};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        globals->fakeInput = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

} // namespace

int main(int argc, char **argv)
{
    std::vector<uint32_t> keys;
    for (int i = 1; i < argc; ++i) {
        char *end = nullptr;
        const long code = std::strtol(argv[i], &end, 10);
        if (!end || *end || code <= 0 || code > 0x2ff) {
            std::fprintf(stderr, "not a key code: %s\n", argv[i]);
            return 2;
        }
        keys.push_back(uint32_t(code));
    }
    if (keys.empty()) {
        std::fputs("usage: kwin_fake_keys <key code>...\n", stderr);
        return 2;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("no Wayland display\n", stderr);
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.fakeInput) {
        std::fputs("the compositor offers no org_kde_kwin_fake_input of version 4\n", stderr);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "ponderly tests", "presses hot keys");
    for (const uint32_t key : keys) {
        org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        wl_display_roundtrip(display);
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, *key, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(display);
    }
    org_kde_kwin_fake_input_destroy(globals.fakeInput);
    wl_registry_destroy(registry);
    const int failed = wl_display_get_error(display);
    wl_display_disconnect(display);
    return failed ? 1 : 0;
}
