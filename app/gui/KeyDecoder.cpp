#include "app/gui/KeyDecoder.h"

#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <string>

// Last: its macros would clash with the headers above. Only for the toolkit's display name.
#include <X11/Xlib.h>

namespace {
constexpr unsigned kGroupShift = 13;

// The locale whose compose tables X11 fields use; "C" (no locale set, as under a bare session) and
// a table that cannot be read fall back to the UTF-8 tables most locales share.
constexpr char kFallbackLocale[] = "en_US.UTF-8";
std::string composeLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            const std::string locale = value;
            return locale == "C" || locale == "POSIX" ? kFallbackLocale : locale;
        }
    }
    return kFallbackLocale;
}
}  // namespace

struct KeyDecoder::Xkb {
    std::string displayName;
    xcb_connection_t* c = nullptr;
    int32_t device = -1;
    uint8_t eventBase = 0;
    bool tried = false;  // connected (or failed to) on the first key
    bool stale = true;   // the keyboard map is to be read again
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    xkb_mod_index_t control = XKB_MOD_INVALID, alt = XKB_MOD_INVALID;
    xkb_compose_table* table = nullptr;
    xkb_compose_state* compose = nullptr;

    ~Xkb() {
        if (compose) xkb_compose_state_unref(compose);
        if (table) xkb_compose_table_unref(table);
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
        if (c) xcb_disconnect(c);
    }

    void connect() {
        tried = true;
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context) return;
        c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
        if (xcb_connection_has_error(c) ||
            !xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase,
                                         nullptr)) {
            xcb_disconnect(c);
            c = nullptr;
            return;
        }
        // A new keyboard or layout (setxkbmap, a layout switcher, a plugged keyboard) is told here.
        const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
        xcb_flush(c);
        const std::string locale = composeLocale();
        table = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (!table && locale != kFallbackLocale)
            table = xkb_compose_table_new_from_locale(context, kFallbackLocale, XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (table) compose = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
    }

    // Reads the map again when the server said it changed; a map that cannot be read keeps the last.
    bool ready() {
        if (!tried) connect();
        if (!c) return false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == eventBase) stale = true;
            free(e);
        }
        if (stale && !xcb_connection_has_error(c)) {
            stale = false;
            device = xkb_x11_get_core_keyboard_device_id(c);
            if (xkb_keymap* fresh = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
                if (state) xkb_state_unref(state);
                if (keymap) xkb_keymap_unref(keymap);
                keymap = fresh;
                state = xkb_state_new(keymap);
                control = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
                alt = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT);
            }
        }
        return state != nullptr;
    }

    // Held and not used up by the key to choose its level.
    bool active(unsigned x, unsigned mask, xkb_mod_index_t index, xkb_keycode_t keycode) const {
        return (x & mask) && (index == XKB_MOD_INVALID || !xkb_state_mod_index_is_consumed(state, keycode, index));
    }
};

namespace {
// What xkbcommon wrote (its length, or the length it needed) as a string; empty when it did not fit.
std::string written(const char* text, int n, size_t size) {
    return n > 0 && size_t(n) < size ? std::string(text, size_t(n)) : std::string();
}
}  // namespace

KeyDecoder::KeyDecoder(void* display) : xkb(new Xkb) {
    if (display) xkb->displayName = DisplayString(static_cast<Display*>(display));
}

KeyDecoder::~KeyDecoder() = default;

TypedKey KeyDecoder::decode(unsigned keycode, unsigned x) {
    TypedKey key;
    if (!xkb->ready()) return key;
    xkb_state* state = xkb->state;
    // The real modifiers are xkbcommon's indices 0-7 in a keymap read from the server.
    xkb_state_update_mask(state, x & 0xff, 0, 0, 0, 0, (x >> kGroupShift) & 3);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, keycode);
    key.control = xkb->active(x, XCB_MOD_MASK_CONTROL, xkb->control, keycode);
    key.alt = xkb->active(x, XCB_MOD_MASK_1, xkb->alt, keycode);
    xkb_compose_state* compose = xkb->compose;
    const bool composing = compose && xkb_compose_state_get_status(compose) == XKB_COMPOSE_COMPOSING;
    switch (sym) {
        case XKB_KEY_Return:
        case XKB_KEY_KP_Enter:
            key.enter = true;  // what an unfinished sequence typed so far is the password
            break;
        case XKB_KEY_BackSpace:
            key.backspace = !composing;  // takes back the unfinished sequence instead
            break;
        case XKB_KEY_Escape:
            key.escape = true;
            break;
        default:
            break;
    }
    if (key.enter || key.escape || sym == XKB_KEY_BackSpace) {
        if (compose) xkb_compose_state_reset(compose);
        return key;
    }
    // A chord types nothing into the password: it neither begins nor ends a sequence.
    if (compose && !key.control && !key.alt &&
        xkb_compose_state_feed(compose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(compose)) {
            case XKB_COMPOSE_COMPOSING:
                return key;
            case XKB_COMPOSE_COMPOSED: {
                char text[64];
                key.text = written(text, xkb_compose_state_get_utf8(compose, text, sizeof text), sizeof text);
                xkb_compose_state_reset(compose);
                return key;
            }
            case XKB_COMPOSE_CANCELLED:
                // A sequence that matches nothing types nothing, as in any X11 field.
                xkb_compose_state_reset(compose);
                return key;
            case XKB_COMPOSE_NOTHING:
                break;
        }
    }
    char text[64];
    key.text = written(text, xkb_state_key_get_utf8(state, keycode, text, sizeof text), sizeof text);
    return key;
}

unsigned KeyDecoder::currentState() {
    if (!xkb->ready()) return 0;
    xcb_xkb_get_state_reply_t* r =
        xcb_xkb_get_state_reply(xkb->c, xcb_xkb_get_state(xkb->c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (!r) return 0;
    const unsigned state = r->mods | (unsigned(r->group & 3) << kGroupShift);
    free(r);
    return state;
}
