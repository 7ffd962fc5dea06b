// How a cover answers what other clients do to its windows (CoverWindows.h).
#include "platform/cover/CoverWindows.h"
#include "platform/cover/CoverDisplay.h"

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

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
        out.push_back({kids[i], a->map_state == XCB_MAP_STATE_VIEWABLE, a->override_redirect != 0,
                       a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT});
        free(a);
    }
    free(t);
    return out;
}

namespace windows {

namespace {
constexpr uint32_t kTop[] = {XCB_STACK_MODE_ABOVE};
// What the cover hears of the overlay: its own map and unmap, and its children's.
constexpr uint32_t kOverlayEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

bool isLocks(const ScreenCover& s, xcb_window_t w) {
    return w == s.cover || std::find(s.above.begin(), s.above.end(), w) != s.above.end();
}

bool isHidden(const ScreenCover& s, xcb_window_t w) {
    return std::find(s.hidden.begin(), s.hidden.end(), w) != s.hidden.end();
}

void forgetHidden(ScreenCover& s, xcb_window_t w) {
    s.hidden.erase(std::remove(s.hidden.begin(), s.hidden.end(), w), s.hidden.end());
}

// A window of the client that owns the compositing selection: X gives every client's resources
// one base, so that needs no round trip.
bool isCompositors(xcb_connection_t* c, const ScreenCover& s, xcb_window_t w) {
    const uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    return s.compositor != XCB_NONE && (w & ~mask) == (s.compositor & ~mask);
}

// A window the lock hid that is no longer as the lock left it: mapped again by its client (it
// shows, and is answered as any window mapped there), reparented away or destroyed (not the lock's to
// map at its end).
void noteHidden(ScreenCover& s, const xcb_generic_event_t* e) {
    if (s.hidden.empty()) return;
    const auto inParent = [&](xcb_window_t parent) { return parent == s.overlay || parent == s.root; };
    switch (e->response_type & 0x7F) {
        case XCB_MAP_NOTIFY: {
            auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (inParent(m->event)) forgetHidden(s, m->window);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            if (inParent(r->event) && r->parent != r->event) forgetHidden(s, r->window);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
            if (inParent(d->event)) forgetHidden(s, d->window);
            break;
        }
        default:
            break;
    }
}

// Another client's window that may now stand above the lock's on the root; override-redirect as
// the event tells (a circulated window's is not told).
struct Comer {
    xcb_window_t window = XCB_NONE;
    bool overrideRedirect = false;
};
Comer comesAbove(const ScreenCover& s, const xcb_generic_event_t* e) {
    switch (e->response_type & 0x7F) {
        case XCB_MAP_NOTIFY: {  // a window mapped goes on top
            auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (m->event == s.root && m->window != s.overlay && !isLocks(s, m->window))
                return {m->window, m->override_redirect != 0};
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {  // now just above one of the lock's
            auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            if (c->event == s.root && !isLocks(s, c->window) && c->above_sibling != XCB_NONE &&
                isLocks(s, c->above_sibling))
                return {c->window, c->override_redirect != 0};
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            auto* c = reinterpret_cast<const xcb_circulate_notify_event_t*>(e);
            if (c->event == s.root && !isLocks(s, c->window) && c->place == XCB_PLACE_ON_TOP) return {c->window, false};
            break;
        }
        case XCB_REPARENT_NOTIFY: {  // a window put into the root goes on top
            auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            if (r->event == s.root && r->parent == s.root && !isLocks(s, r->window))
                return {r->window, r->override_redirect != 0};
            break;
        }
        default:
            break;
    }
    return {};
}

// Another client's window that would show above the lock: unmapped for the lock's length.
void hide(xcb_connection_t* c, ScreenCover& s, xcb_window_t w) {
    xcb_unmap_window(c, w);
    if (!isHidden(s, w)) s.hidden.push_back(w);
}

// A window placed so: at the top of its siblings, or just below the given one.
void stack(xcb_connection_t* c, xcb_window_t w, xcb_window_t under) {
    if (under == XCB_NONE) {
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, kTop);
        return;
    }
    const uint32_t below[] = {under, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, below);
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return shown;
}

// The overlay kept shut where no compositor draws the cover, and given back to one that draws again.
void settleOverlay(xcb_connection_t* c, ScreenCover& s, bool open) {
    if (!s.composited && open) {
        xcb_unmap_window(c, s.overlay);
        s.shut = true;
    } else if (s.composited && s.shut) {
        xcb_map_window(c, s.overlay);
        s.shut = false;
    }
}

// While a compositor that has the lock's windows in its hands draws none, the windows that show are
// those it does not draw (redirected windows show nothing): another client's such window on the root
// is hidden, all asked of the server at once.
void hideUndrawn(xcb_connection_t* c, ScreenCover& s, const std::vector<Child>& kids, const IsOurs& isOurs) {
    struct Asked {
        xcb_window_t window;
        xcb_pixmap_t pixmap;
        xcb_void_cookie_t cookie;
    };
    std::vector<Asked> asked;
    for (const Child& k : kids) {
        if (!k.viewable || !k.inputOutput || isLocks(s, k.window) || isCompositors(c, s, k.window) ||
            isOurs(k.window, k.overrideRedirect))
            continue;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        asked.push_back({k.window, pixmap, xcb_composite_name_window_pixmap_checked(c, k.window, pixmap)});
    }
    for (const Asked& a : asked) {
        // A name for its pixmap is refused unless the window is redirected.
        if (xcb_generic_error_t* undrawn = xcb_request_check(c, a.cookie)) {
            free(undrawn);
            hide(c, s, a.window);
        } else {
            xcb_free_pixmap(c, a.pixmap);
        }
    }
}

// What a window of the overlay drew stays on the screen once it is unmapped, until the compositor
// paints there again, which not every one does for its overlay (xfwm4): the lock's topmost window is
// said to be damaged all over, so that the compositor paints the screen again.
void repaint(xcb_connection_t* c, const ScreenCover& s, const Known& known) {
    if (!known.damage) return;
    const xcb_window_t top = s.above.empty() ? s.cover : s.above.back();
    const xcb_rectangle_t all{0, 0, s.width, s.height};
    const xcb_xfixes_region_t region = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region, 1, &all);
    xcb_damage_add(c, top, region);
    xcb_xfixes_destroy_region(c, region);
}

// A window of the lock's found anew: a compositor draws it whole whatever another client had set,
// and hears no later opacity either.
void watch(xcb_connection_t* c, xcb_window_t w, xcb_atom_t opacity) {
    const uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, events);
    if (opacity != XCB_NONE) xcb_delete_property(c, w, opacity);
}
}  // namespace

Known know(xcb_connection_t* c) {
    Known known;
    // Interned, not only looked up: a client that sets it later has this atom.
    known.netWmPid = display::internAtom(c, "_NET_WM_PID");
    known.opacity = display::internAtom(c, kOpacity);
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (shape && shape->present) known.shapeEvent = shape->first_event;
    // Damage's add (1.1) takes a region of XFixes (2.0); each is used once its version is agreed.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (damage && damage->present && fixes && fixes->present) {
        xcb_damage_query_version_reply_t* d =
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr);
        xcb_xfixes_query_version_reply_t* f =
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr);
        known.damage = d && f && (d->major_version > 1 || d->minor_version >= 1) && f->major_version >= 2;
        free(d);
        free(f);
    }
    return known;
}

void make(xcb_connection_t* c, ScreenCover& s, const Known& known) {
    s.cover = xcb_generate_id(c);
    // Keys that reach the cover through the focus (between two holders' grabs) are the lock's; no key
    // or click on it goes on to the windows below, also once it is retained. Its own structure's
    // changes come to it wherever another client put it, and its properties' too.
    const uint32_t values[] = {
        s.black, 1,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE |
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE,
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_MOTION};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, s.cover, s.root, 0, 0, s.width, s.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s.visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_DONT_PROPAGATE, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.cover, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(std::strlen(kCoverName)), kCoverName);
    // Who holds it, for a peer on a server without X-Resource.
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s.cover, known.netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (known.shapeEvent) xcb_shape_select_input(c, s.cover, 1);
    fit(c, s);
}

void fit(xcb_connection_t* c, const ScreenCover& s) {
    const uint32_t whole[] = {0, 0, s.width, s.height, 0};
    xcb_configure_window(c, s.cover,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                             XCB_CONFIG_WINDOW_BORDER_WIDTH,
                         whole);
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) return;
    // Shaped as the whole of it, it shows the same: a compositor leaves a full-screen
    // override-redirect window to the server only while it is unshaped (xfwm4, picom), and xfwm4
    // then draws no other window, the unlock screen's among them.
    const xcb_rectangle_t all{0, 0, s.width, s.height};
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, s.cover, 0, 0, 1, &all);
}

Answer answer(xcb_connection_t* c, std::vector<ScreenCover>& screens, const xcb_generic_event_t* e, Standing standing,
              const Known& known) {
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
            } else if (u->window == s.overlay && u->event == s.overlay && s.composited) {
                said = Answer::Round;  // whether a compositor still draws, the round tells
            }
        } else if (type == XCB_MAP_NOTIFY) {
            auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            if (m->window == s.overlay && m->event == s.overlay && !s.composited) {
                // Kept shut unless a compositor that has just come draws: asked at once.
                findCompositor(c, s);
                said = Answer::Round;
            } else if (m->event == s.overlay && m->window != s.overlay && s.composited && standing.onTop &&
                       !isCompositors(c, s, m->window)) {
                hide(c, s, m->window);
                repaint(c, s, known);
                said = Answer::Raised;
            }
        } else if (type == XCB_REPARENT_NOTIFY) {
            auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
            if (r->window == s.cover && r->event == s.cover && r->parent != s.root) {
                // Back where it was (a mapped window is mapped again there), on top.
                xcb_reparent_window(c, s.cover, s.root, 0, 0);
                if (standing.onTop) raise(c, s);
                said = Answer::Round;
            }
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* g = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
            if (g->window == s.cover && g->event == s.cover &&
                (g->x || g->y || g->width != s.width || g->height != s.height || g->border_width)) {
                fit(c, s);  // moved or sized by another client
                said = Answer::Round;
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            if (p->atom == known.opacity && p->state == XCB_PROPERTY_NEW_VALUE && isLocks(s, p->window)) {
                xcb_delete_property(c, p->window, known.opacity);
                said = Answer::Raised;
            }
        } else if (known.shapeEvent && type == known.shapeEvent + XCB_SHAPE_NOTIFY) {
            auto* n = reinterpret_cast<const xcb_shape_notify_event_t*>(e);
            // The cover's own shape comes back too: only another shape is answered.
            const bool whole = n->shape_kind == XCB_SHAPE_SK_BOUNDING && n->shaped && !n->extents_x && !n->extents_y &&
                               n->extents_width == s.width && n->extents_height == s.height;
            const bool unshaped = n->shape_kind != XCB_SHAPE_SK_BOUNDING && !n->shaped;
            if (n->affected_window == s.cover && !whole && !unshaped) {
                fit(c, s);
                said = Answer::Raised;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
            if (d->window == s.cover && d->event == s.cover) {
                // Gone with a window another client put it into: a new one in its place.
                make(c, s, known);
                if (standing.shown) xcb_map_window(c, s.cover);
                if (standing.onTop) raise(c, s);
                xcb_flush(c);
                return Answer::Remade;
            }
        }
        if (said != Answer::None || !standing.shown || !standing.onTop) continue;
        const Comer comer = comesAbove(s, e);
        if (comer.window == XCB_NONE) continue;
        if (comer.overrideRedirect) {
            // Put back under the cover: only its own place changes, and a compositor paints only
            // that again (raising the lock's full-screen windows would have it paint the screen).
            const uint32_t underCover[] = {s.cover, XCB_STACK_MODE_BELOW};
            xcb_configure_window(c, comer.window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, underCover);
        } else {
            raise(c, s);  // a window manager's: its frame is the manager's to place
        }
        said = Answer::Raised;
    }
    if (said != Answer::None) xcb_flush(c);
    return said;
}

void raise(xcb_connection_t* c, const ScreenCover& s) {
    // From the top down, each just under the one above it: none of the lock's windows ever stands
    // over one of the lock's that belongs above it, which would have to be painted again (the
    // screen's own painting lags behind).
    xcb_window_t upper = XCB_NONE;
    for (auto w = s.above.rbegin(); w != s.above.rend(); ++w) {
        stack(c, *w, upper);
        upper = *w;
    }
    stack(c, s.cover, upper);
}

void restack(xcb_connection_t* c, ScreenCover& s, const IsOurs& isOurs, const Known& known) {
    std::vector<Child> kids = children(c, s.root);
    size_t coverAt = kids.size();
    for (size_t i = 0; i < kids.size(); ++i)
        if (kids[i].window == s.cover) coverAt = i;
    // Put back, should its news have been missed.
    bool wrong = coverAt == kids.size() || !kids[coverAt].viewable;
    if (coverAt == kids.size())
        xcb_reparent_window(c, s.cover, s.root, 0, 0);
    else if (!kids[coverAt].viewable)
        xcb_map_window(c, s.cover);
    // The lock's windows above the cover keep their order; one of them found below it (a box just
    // mapped, which the cover's answer to a map put under it) goes on top of them.
    std::vector<xcb_window_t> below, before = std::move(s.above);
    s.above.clear();
    for (size_t i = 0; i < kids.size(); ++i) {
        if (i == coverAt || !kids[i].viewable) continue;
        if (isOurs(kids[i].window, kids[i].overrideRedirect)) {
            (i < coverAt ? below : s.above).push_back(kids[i].window);
            if (i < coverAt) wrong = true;
        } else if (i > coverAt) {
            wrong = true;
        }
    }
    s.above.insert(s.above.end(), below.begin(), below.end());
    for (xcb_window_t w : s.above)
        if (std::find(before.begin(), before.end(), w) == before.end()) watch(c, w, known.opacity);
    if (s.overlay) {
        const bool open = viewable(c, s.overlay);
        settleOverlay(c, s, open);
        if (s.composited && open) {
            // The compositor's output, with no other client's window over it.
            bool hid = false;
            for (const Child& k : children(c, s.overlay))
                if (k.viewable && !isCompositors(c, s, k.window)) {
                    hide(c, s, k.window);
                    hid = true;
                }
            if (hid) repaint(c, s, known);
        } else if (s.composited && !s.shut) {
            // Its compositor unmapped it: what shows now is what it does not draw.
            hideUndrawn(c, s, kids, isOurs);
        }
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
    if (overlay) xcb_change_window_attributes(c, overlay, XCB_CW_EVENT_MASK, &kOverlayEvents);
    return overlay;
}

void findCompositor(xcb_connection_t* c, ScreenCover& s) {
    s.compositor = display::selectionOwner(c, s.compositing);
    s.composited = display::redirected(c, s.cover);
    for (size_t i = 0; i < s.above.size() && !s.composited; ++i) s.composited = display::redirected(c, s.above[i]);
    if (s.overlay) settleOverlay(c, s, viewable(c, s.overlay));
    xcb_flush(c);
}

void release(xcb_connection_t* c, ScreenCover& s, bool lockEnds) {
    for (xcb_window_t w : s.hidden) xcb_map_window(c, w);
    s.hidden.clear();
    if (!lockEnds || !s.overlay || !s.shut) return;
    // This connection's hold goes first: an overlay that nobody else holds goes with it, unseen (a
    // map of the gone window makes an error that nobody waits for).
    xcb_composite_release_overlay_window(c, s.root);
    xcb_map_window(c, s.overlay);
}

}  // namespace windows
}  // namespace lockcover
