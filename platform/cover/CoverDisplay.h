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
// The windows named as covers among these, each name asked of the server all at once: one round trip.
std::vector<xcb_window_t> namedAsCovers(xcb_connection_t* c, const std::vector<Child>& candidates);
// Whether a compositor draws that screen (owns its compositing selection): its overlay is mapped.
bool compositorDraws(xcb_connection_t* c, int screen);

}  // namespace display
}  // namespace lockcover
