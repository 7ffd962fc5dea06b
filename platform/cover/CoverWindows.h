// How a cover answers what other clients do to its windows (LockCover.h). X lets any client unmap,
// reparent, move, raise, destroy or set properties of any window: a cover unmapped is mapped again,
// one reparented away is put back, one moved or sized covers the whole screen again, one destroyed
// with a window it was put into is made again, a shape or a compositor's opacity set on one of the
// lock's windows is taken off, and another client's window that comes above the lock's is answered by
// raising the lock's again, each at once, in the event's own handling, with no round trip to the
// server. The lock lives at the top of the root's stack, where every compositor draws it as it
// draws any window: one that paints its output over the composite overlay's children (onto the root,
// or into the overlay) would paint over a lock kept in the overlay. The overlay shows above every
// window of the root, so another client's window in it is unmapped for the lock's length while a
// compositor draws; where none draws the root's windows, the overlay is kept shut. A compositor that
// stops drawing while the lock's windows are in its hands (xfwm4 does while a full-screen
// override-redirect window shows) leaves on the screen only the windows it does not draw: another
// client's such window is unmapped for the lock's length too.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace lockcover {

// A window among its siblings, bottom first.
struct Child {
    xcb_window_t window;
    bool viewable;
    bool overrideRedirect;
    bool inputOutput;  // it shows pixels (not an input-only window)
};
// The children of parent, bottom first; one gone meanwhile is left out.
std::vector<Child> children(xcb_connection_t* c, xcb_window_t parent);

// One screen's cover.
struct ScreenCover {
    xcb_window_t root = 0;
    xcb_window_t overlay = 0;  // the composite overlay held for the lock; 0 without Composite
    xcb_window_t cover = 0;
    xcb_font_t font = 0;
    xcb_gcontext_t text = 0;
    uint16_t width = 0, height = 0;
    xcb_visualid_t visual = 0;
    uint32_t black = 0;
    // A compositor draws the lock's windows (one of them is redirected): the overlay is its output,
    // left mapped. compositor: the window that owns the screen's compositing selection, whose client's
    // windows in the overlay are that output.
    bool composited = false;
    xcb_window_t compositor = 0;
    xcb_atom_t compositing = 0;  // the screen's compositing selection, _NET_WM_CM_Sn
    bool shut = false;           // the lock unmapped the overlay, and keeps it so while no compositor draws
    std::vector<xcb_window_t> above;  // the lock's own windows kept above the cover, bottom first
    std::vector<xcb_window_t> hidden;  // other clients' windows unmapped for the lock
};

namespace windows {

// The cover window's name (WM_NAME), by which a cover left behind is found.
constexpr const char* kCoverName = "TarveloDesktopCover";
// The window property by which compositors draw a window translucent.
constexpr const char* kOpacity = "_NET_WM_WINDOW_OPACITY";

// What the cover's answers need of its connection, asked once: the atoms of a window's process id
// (_NET_WM_PID) and of its opacity, the SHAPE extension's event (0 without it), and whether a
// window can be said to be damaged (DAMAGE 1.1 with XFixes 2).
struct Known {
    xcb_atom_t netWmPid = 0;
    xcb_atom_t opacity = 0;
    uint8_t shapeEvent = 0;
    bool damage = false;
};
Known know(xcb_connection_t* c);

// Makes the screen's cover window on its root (unmapped), named, with this process's id, shaped as
// the whole of it.
void make(xcb_connection_t* c, ScreenCover& s, const Known& known);
// The cover over the whole screen again, its shape with it.
void fit(xcb_connection_t* c, const ScreenCover& s);

// What an event about a window asks of the cover, once the answer that needs no round trip is given.
enum class Answer {
    None,    // nothing of the lock's
    Raised,  // another client's window came above the lock's and was put back under the cover (or
             // the lock's were raised over its frame), or was hidden in the overlay, or a shape or an
             // opacity was taken off one of the lock's windows
    Round,   // a window of the lock's was put back (mapped, reparented): a round checks the rest
    Remade,  // a cover was destroyed and made again: the lock's selection and the focus go to it
};
// Where the cover stands: whether it is to show, and whether it holds the lock (and so stays above
// every other window; one that handed the lock over keeps its place under its successor's).
struct Standing {
    bool shown;
    bool onTop;
};
// Whether a window is one of the lock's own (shown above the cover); override-redirect as known.
using IsOurs = std::function<bool(xcb_window_t window, bool overrideRedirect)>;

// Answers one event (UnmapNotify, MapNotify, ReparentNotify, DestroyNotify, ConfigureNotify,
// CirculateNotify, PropertyNotify, ShapeNotify) on these screens.
Answer answer(xcb_connection_t* c, std::vector<ScreenCover>& screens, const xcb_generic_event_t* e, Standing standing,
              const Known& known);

// Puts the lock's windows above every other window of the root, the cover under them.
void raise(xcb_connection_t* c, const ScreenCover& s);

// Checks the stacking on the root (everyone else, the cover, the lock's windows) and mends it, and
// the overlay: mapped for a compositor that draws, with no other client's window shown in it, and
// shut where none draws. A window newly found to be the lock's has its opacity taken off, and its
// later changes are heard.
void restack(xcb_connection_t* c, ScreenCover& s, const IsOurs& isOurs, const Known& known);

// The composite overlay, held by this connection for the lock (its changes heard); 0 without
// Composite. Its first taker maps it (a window over every other child of the root).
xcb_window_t takeOverlay(xcb_connection_t* c, xcb_window_t root);
// Whether a compositor draws the lock's windows now (any of them is redirected), and which window
// owns its compositing selection; where none draws, the overlay is shut at once, and
// where one draws again, an overlay the lock shut is its again.
void findCompositor(xcb_connection_t* c, ScreenCover& s);
// As the cover goes: the windows it hid are mapped again (one gone meanwhile makes an
// error that nobody waits for), and at the lock's end (no successor's cover keeps it shut) the
// overlay it kept shut too, for the other clients that hold it; with none, it goes unseen.
void release(xcb_connection_t* c, ScreenCover& s, bool lockEnds);

}  // namespace windows
}  // namespace lockcover
