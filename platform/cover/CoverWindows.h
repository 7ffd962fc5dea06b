// How a cover answers what other clients do to its windows (LockCover.h). X lets any client unmap,
// reparent, move, raise or destroy any window: a cover unmapped is mapped again, one reparented away
// is put back, one moved or sized covers the whole screen again, one destroyed with a window it was
// put into is made again, and another client's window that comes above the lock's is answered by
// raising the lock's again, each at once, in the event's own handling, with no round trip to the
// server. Where a compositor draws, the lock lives in the composite overlay, kept mapped, and another
// client's window that comes above the lock there is also unmapped for the lock's length, once the
// raise is out and one round trip has told whose it is (none but a compositor's output belongs
// there, and that stays below the lock): a client that raises it without end would otherwise win
// the race whenever the lock waits for the processor. Where none draws, the overlay is kept shut for
// the lock's length, so that no other client's window in it shows above the lock.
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
};
// The children of parent, bottom first; one gone meanwhile is left out.
std::vector<Child> children(xcb_connection_t* c, xcb_window_t parent);

// One screen's cover.
struct ScreenCover {
    xcb_window_t root = 0;
    xcb_window_t parent = 0;   // the root, or the overlay where a compositor draws
    xcb_window_t overlay = 0;  // the composite overlay held for the lock; 0 without Composite
    xcb_window_t cover = 0;
    xcb_font_t font = 0;
    xcb_gcontext_t text = 0;
    uint16_t width = 0, height = 0;
    xcb_visualid_t visual = 0;
    uint32_t black = 0;
    std::vector<xcb_window_t> above;  // the lock's own windows kept above the cover, bottom first
    std::vector<xcb_window_t> hidden;  // other clients' windows of the overlay unmapped for the lock
};

namespace windows {

// The cover window's name (WM_NAME), by which a cover left behind is found.
constexpr const char* kCoverName = "TarveloDesktopCover";

// Makes the screen's cover window under its parent (unmapped), named, with this process's id.
void make(xcb_connection_t* c, ScreenCover& s, xcb_atom_t netWmPid);

// What an event about a window asks of the cover, once the answer that needs no round trip is given.
enum class Answer {
    None,    // nothing of the lock's
    Raised,  // another client's window came above the lock's, which were raised again (and a
             // stranger's in the overlay hidden)
    Round,   // a window of the lock's was put back (mapped, reparented): a round checks the rest
    Remade,  // a cover was destroyed and made again: the lock's selection and the focus go to it
};
// Where the cover stands: whether it is to show, and whether it holds the lock (and so stays above
// every other window; one that handed the lock over keeps its place under its successor's).
struct Standing {
    bool shown;
    bool onTop;
};
// Whether a window is one of the lock's own (shown above the cover), or, asked as isStranger,
// whether it is of none of the lock's programs (a cover of another keeper is not the lock's own
// but no stranger); override-redirect as known.
using IsOurs = std::function<bool(xcb_window_t window, bool overrideRedirect)>;

// Answers one event (UnmapNotify, MapNotify, ReparentNotify, DestroyNotify, ConfigureNotify,
// CirculateNotify) on these screens.
Answer answer(xcb_connection_t* c, std::vector<ScreenCover>& screens, const xcb_generic_event_t* e, Standing standing,
              xcb_atom_t netWmPid, const IsOurs& isStranger);

// Puts the cover above every other window of its parent, and the lock's own windows above it.
void raise(xcb_connection_t* c, const ScreenCover& s);

// Checks the stacking under the cover's parent (everyone else, the cover, the lock's windows) and
// mends it; the lock's windows of the root move into the overlay where the cover lives there, and
// strangers' windows above the cover there are unmapped (hidden).
void restack(xcb_connection_t* c, ScreenCover& s, const IsOurs& isOurs, const IsOurs& isStranger,
             const std::function<bool(xcb_window_t)>& isLock);

// The composite overlay, held by this connection for the lock; 0 without Composite. Its first taker
// maps it (a window over every other child of the root).
xcb_window_t takeOverlay(xcb_connection_t* c, xcb_window_t root);
// Where no compositor draws, the overlay is taken and kept shut for the lock's length: no other
// client's window in it shows above the lock.
void shutOverlay(xcb_connection_t* c, ScreenCover& s);
// As the cover goes: the windows it hid in the overlay are mapped again (one gone meanwhile makes an
// error that nobody waits for), and at the lock's end (no successor's cover keeps it shut) the
// overlay it kept shut too, for the other clients that hold it; with none, it goes unseen.
void release(xcb_connection_t* c, ScreenCover& s, bool lockEnds);
// A compositor came during the lock: the cover moves into its overlay (selecting these events on it),
// which is mapped again.
void intoOverlay(xcb_connection_t* c, ScreenCover& s, uint32_t events);

}  // namespace windows
}  // namespace lockcover
