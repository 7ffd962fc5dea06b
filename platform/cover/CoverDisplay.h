// The X display as a cover sees it, outside its own windows: the lock's selection and the windows
// named as covers, whose process a window is, whether a compositor draws, and the display-wide
// questions asked without a cover (whether the server is gone, whether a cover of a lock shows or
// was left behind, LockCover.h).
#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "platform/cover/CoverWindows.h"

namespace lockcover {
namespace display {

// Owned by the cover that holds the lock now, whichever process put it up. A selection goes with its
// owner's connection, a retained window's with it: only a live cover owns it.
constexpr const char* kSelection = "TARVELO_LOCK_COVER";

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name);
xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection);
// Whether no process of that id lives (0: none was told); a zombie, which nobody reaped yet, is gone.
bool processGone(int pid);
// The process of the client that made the window, as the server records it (X-Resource); 0 when
// it tells none. A window kept after its client died still tells that client's process.
int resourcePid(xcb_connection_t* c, xcb_window_t w);
// The window's _NET_WM_PID, for a server without X-Resource (any client can set it); 0 without one.
int netWmPid(xcb_connection_t* c, xcb_atom_t atom, xcb_window_t w);
// The same of many windows, asked all at once: one round trip.
std::vector<int> resourcePids(xcb_connection_t* c, const std::vector<xcb_window_t>& windows);
std::vector<int> netWmPids(xcb_connection_t* c, xcb_atom_t atom, const std::vector<xcb_window_t>& windows);
// The windows named as covers among these, each name asked of the server all at once: one round trip.
std::vector<xcb_window_t> namedAsCovers(xcb_connection_t* c, const std::vector<Child>& candidates);
// That screen's compositing selection, _NET_WM_CM_Sn, which a compositor owns (or a client that only
// claims it).
xcb_atom_t compositingSelection(xcb_connection_t* c, int screen);
// Whether a compositor draws that mapped window: the server keeps its picture off the screen for a
// compositor (it is redirected), which no client can claim without drawing.
bool redirected(xcb_connection_t* c, xcb_window_t w);

}  // namespace display
}  // namespace lockcover
