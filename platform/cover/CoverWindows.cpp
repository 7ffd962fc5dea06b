// How a cover answers what other clients do to its windows (CoverWindows.h).
#include "platform/cover/CoverWindows.h"

#include <unistd.h>
#include <xcb/composite.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lockcover {

std::vector<Child> children(xcb_connection_t* c, xcb_window_t parent) {
    std::vector<Child> out;
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!t) return out;
    xcb_window_t* kids = xcb_query_tree_children(t);
    const int n = xcb_query_tree_children_length(t);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(c, kids[i]));
    for (int i = 0; i < n; ++i) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, cookies[size_t(i)], nullptr);
        if (!a) continue;
        out.push_back({kids[i], a->map_state == XCB_MAP_STATE_VIEWABLE, a->override_redirect != 0});
        free(a);
    }
    free(t);
    return out;
}

namespace windows {

namespace {
constexpr uint32_t kTop[] = {XCB_STACK_MODE_ABOVE};

bool isLocks(const ScreenCover& s, xcb_window_t w) {
    return w == s.cover || std::find(s.above.begin(), s.above.end(), w) != s.above.end();
}

bool isHidden(const ScreenCover& s, xcb_window_t w) {
    return std::find(s.hidden.begin(), s.hidden.end(), w) != s.hidden.end();
}

void forgetHidden(ScreenCover& s, xcb_window_t w) {
    s.hidden.erase(std::remove(s.hidden.begin(), s.hidden.end(), w), s.hidden.end());
}

// A window hidden in the overlay that is no longer there as the lock left it: mapped again by its
// client (it shows, and is answered as any window that comes above the lock), reparented away or
// destroyed (not the lock's to map at its end).
void noteHidden(ScreenCover& s, const xcb_generic_event_t* e) {
    if (s.hidden.empty()) return;
    switch (e->response_type & 0x7F) {
        case XCB_MAP_NOTIFY: {
            auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (m->event == s.parent) forgetHidden(s, m->window);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            if (r->event == s.parent && r->parent != s.parent) forgetHidden(s, r->window);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
            if (d->event == s.parent) forgetHidden(s, d->window);
            break;
        }
        default:
            break;
    }
}

// Another client's window that may now stand above the lock's, in a parent of the lock's.
struct Comer {
    xcb_window_t window = XCB_NONE;
    bool overrideRedirect = false;
};
Comer comesAbove(const ScreenCover& s, const xcb_generic_event_t* e) {
    switch (e->response_type & 0x7F) {
        case XCB_MAP_NOTIFY: {  // a window mapped goes on top
            auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (m->event == s.parent && !isLocks(s, m->window)) return {m->window, m->override_redirect != 0};
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {  // now just above one of the lock's (a hidden one shows nothing)
            auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            if (c->event == s.parent && !isLocks(s, c->window) && !isHidden(s, c->window) &&
                c->above_sibling != XCB_NONE && isLocks(s, c->above_sibling))
                return {c->window, c->override_redirect != 0};
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            auto* c = reinterpret_cast<const xcb_circulate_notify_event_t*>(e);
            if (c->event == s.parent && !isLocks(s, c->window) && !isHidden(s, c->window) &&
                c->place == XCB_PLACE_ON_TOP)
                return {c->window, false};
            break;
        }
        case XCB_REPARENT_NOTIFY: {  // a window put into the parent goes on top
            auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            if (r->event == s.parent && r->parent == s.parent && !isLocks(s, r->window))
                return {r->window, r->override_redirect != 0};
            break;
        }
        default:
            break;
    }
    return {};
}

// Another client's window in the overlay, above the lock's there: unmapped for the lock's length.
void hide(xcb_connection_t* c, ScreenCover& s, xcb_window_t w) {
    xcb_unmap_window(c, w);
    if (!isHidden(s, w)) s.hidden.push_back(w);
}
}  // namespace

void make(xcb_connection_t* c, ScreenCover& s, xcb_atom_t netWmPid) {
    s.cover = xcb_generate_id(c);
    // Keys that reach the cover through the focus (between two holders' grabs) are the lock's; no key
    // or click on it goes on to the windows below, also once it is retained. Its own structure's
    // changes come to it wherever another client put it.
    const uint32_t values[] = {
        s.black, 1,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE |
            XCB_EVENT_MASK_STRUCTURE_NOTIFY,
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_MOTION};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, s.cover, s.parent, 0, 0, s.width, s.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s.visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_DONT_PROPAGATE, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.cover, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(std::strlen(kCoverName)), kCoverName);
    // Who holds it, for a peer on a server without X-Resource.
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.cover, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
}

Answer answer(xcb_connection_t* c, std::vector<ScreenCover>& screens, const xcb_generic_event_t* e, Standing standing,
              xcb_atom_t netWmPid, const IsOurs& isStranger) {
    const uint8_t type = e->response_type & 0x7F;
    Answer said = Answer::None;
    for (ScreenCover& s : screens) {
        noteHidden(s, e);
        if (type == XCB_UNMAP_NOTIFY) {
            auto* u = reinterpret_cast<const xcb_unmap_notify_event_t*>(e);
            // Its own structure's news, not the parent's copy of it.
            if (u->window == s.cover && u->event == s.cover && standing.shown) {
                xcb_map_window(c, s.cover);
                if (standing.onTop) raise(c, s);
                said = Answer::Round;
            } else if (u->window == s.overlay && s.parent == s.overlay) {
                xcb_map_window(c, s.overlay);  // the compositor's output, and the lock in it
                said = Answer::Round;
            }
        } else if (type == XCB_MAP_NOTIFY && reinterpret_cast<const xcb_map_notify_event_t*>(e)->window == s.overlay &&
                   s.overlay && s.parent != s.overlay) {
            xcb_unmap_window(c, s.overlay);  // no compositor draws: whatever is in it stays unseen
            said = Answer::Round;
        } else if (type == XCB_REPARENT_NOTIFY) {
            auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            if (r->window == s.cover && r->event == s.cover && r->parent != s.parent) {
                // Back where it was (a mapped window is mapped again there), on top.
                xcb_reparent_window(c, s.cover, s.parent, 0, 0);
                if (standing.onTop) raise(c, s);
                said = Answer::Round;
            }
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* g = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            if (g->window == s.cover && g->event == s.cover &&
                (g->x || g->y || g->width != s.width || g->height != s.height || g->border_width)) {
                // Moved or sized by another client: the whole screen again.
                const uint32_t whole[] = {0, 0, s.width, s.height, 0};
                xcb_configure_window(c, s.cover,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                         XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_BORDER_WIDTH,
                                     whole);
                said = Answer::Round;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
            if (d->window == s.cover && d->event == s.cover) {
                // Gone with a window another client put it into: a new one in its place.
                make(c, s, netWmPid);
                if (standing.shown) xcb_map_window(c, s.cover);
                if (standing.onTop) raise(c, s);
                xcb_flush(c);
                return Answer::Remade;
            }
        }
        if (said != Answer::None || !standing.shown || !standing.onTop) continue;
        const Comer comer = comesAbove(s, e);
        if (comer.window == XCB_NONE) continue;
        raise(c, s);
        said = Answer::Raised;
        if (s.overlay && s.parent == s.overlay) {
            // Whose it is takes a round trip: the raise goes out first.
            xcb_flush(c);
            if (isStranger(comer.window, comer.overrideRedirect)) hide(c, s, comer.window);
        }
    }
    if (said != Answer::None) xcb_flush(c);
    return said;
}

void raise(xcb_connection_t* c, const ScreenCover& s) {
    xcb_configure_window(c, s.cover, XCB_CONFIG_WINDOW_STACK_MODE, kTop);
    for (xcb_window_t w : s.above) xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, kTop);
}

void restack(xcb_connection_t* c, ScreenCover& s, const IsOurs& isOurs, const IsOurs& isStranger,
             const std::function<bool(xcb_window_t)>& isLock) {
    if (s.parent != s.root) {
        // The desktop's own windows move into the overlay, above the cover (a window manager's
        // frame around one stays where it is).
        for (const Child& k : children(c, s.root)) {
            if (!k.viewable || !isLock(k.window)) continue;
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, k.window), nullptr);
            xcb_reparent_window(c, k.window, s.parent, g ? g->x : 0, g ? g->y : 0);
            free(g);
        }
    }
    std::vector<Child> kids = children(c, s.parent);
    size_t coverAt = kids.size();
    for (size_t i = 0; i < kids.size(); ++i)
        if (kids[i].window == s.cover) coverAt = i;
    // Put back, should its news have been missed.
    bool wrong = coverAt == kids.size() || !kids[coverAt].viewable;
    if (coverAt == kids.size())
        xcb_reparent_window(c, s.cover, s.parent, 0, 0);
    else if (!kids[coverAt].viewable)
        xcb_map_window(c, s.cover);
    // The lock's windows above the cover keep their order; one of them found below it (a box just
    // mapped, which the cover's answer to a map put under it) goes on top of them.
    std::vector<xcb_window_t> below;
    s.above.clear();
    for (size_t i = 0; i < kids.size(); ++i) {
        if (i == coverAt || !kids[i].viewable) continue;
        if (isOurs(kids[i].window, kids[i].overrideRedirect)) {
            (i < coverAt ? below : s.above).push_back(kids[i].window);
            if (i < coverAt) wrong = true;
        } else if (i > coverAt) {
            if (s.overlay && s.parent == s.overlay && isStranger(kids[i].window, kids[i].overrideRedirect))
                hide(c, s, kids[i].window);
            else
                wrong = true;
        }
    }
    s.above.insert(s.above.end(), below.begin(), below.end());
    if (s.overlay && s.parent != s.overlay) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, s.overlay), nullptr);
        if (a && a->map_state != XCB_MAP_STATE_UNMAPPED) xcb_unmap_window(c, s.overlay);
        free(a);
    }
    if (wrong) raise(c, s);
    xcb_flush(c);
}

xcb_window_t takeOverlay(xcb_connection_t* c, xcb_window_t root) {
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
    if (!composite || !composite->present) return XCB_NONE;
    xcb_composite_get_overlay_window_reply_t* r =
        xcb_composite_get_overlay_window_reply(c, xcb_composite_get_overlay_window(c, root), nullptr);
    const xcb_window_t overlay = r ? r->overlay_win : XCB_NONE;
    free(r);
    return overlay;
}

void shutOverlay(xcb_connection_t* c, ScreenCover& s) {
    if (!s.overlay) s.overlay = takeOverlay(c, s.root);
    if (s.overlay && s.parent != s.overlay) xcb_unmap_window(c, s.overlay);
}

void release(xcb_connection_t* c, ScreenCover& s, bool lockEnds) {
    for (xcb_window_t w : s.hidden) xcb_map_window(c, w);
    s.hidden.clear();
    if (!lockEnds || !s.overlay || s.parent == s.overlay) return;
    // This connection's hold goes first: an overlay that nobody else holds goes with it, unseen (a
    // map of the gone window makes an error that nobody waits for).
    xcb_composite_release_overlay_window(c, s.root);
    xcb_map_window(c, s.overlay);
}

void intoOverlay(xcb_connection_t* c, ScreenCover& s, uint32_t events) {
    if (!s.overlay || s.parent == s.overlay) return;
    s.parent = s.overlay;
    xcb_change_window_attributes(c, s.overlay, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(c, s.overlay);
    xcb_reparent_window(c, s.cover, s.parent, 0, 0);
    raise(c, s);
    xcb_flush(c);
}

}  // namespace windows
}  // namespace lockcover
