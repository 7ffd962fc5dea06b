// The unlock screen's side of the lock desktop, on the toolkit's own X connection (user.h).
#include "platform/user.h"

#include <X11/Xlib.h>

namespace tarvelo_platform {

bool setLockScreenWindow(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, Window(window), &a)) return false;
    XSetWindowAttributes set{};
    set.override_redirect = True;
    // The toolkit leaves a window without a background: what another window raised over it drew
    // would stay until the toolkit's next paint. The server clears a plain one at once.
    set.background_pixel = WhitePixelOfScreen(a.screen);
    XChangeWindowAttributes(d, Window(window), CWOverrideRedirect | CWBackPixel, &set);
    XFlush(d);
    return true;
}

unsigned long unmappedLockScreenWindow(const void* xevent) {
    const auto* e = static_cast<const XEvent*>(xevent);
    // Its own structure's news (GDK selects it on every window of its own).
    return e && e->type == UnmapNotify && e->xunmap.event == e->xunmap.window ? e->xunmap.window : 0;
}

bool mapLockScreenWindowAgain(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    // Still unmapped: a window that another client reparented is unmapped and mapped again by the
    // move itself.
    XWindowAttributes a;
    if (!d || !window || !XGetWindowAttributes(d, Window(window), &a) || a.map_state != IsUnmapped) return false;
    XMapWindow(d, Window(window));
    XFlush(d);
    return true;
}

unsigned grabLockScreenInput(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return 0;
    unsigned held = 0;
    if (XGrabKeyboard(d, Window(window), True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
        held |= LOCK_INPUT_KEYBOARD;
    const unsigned pointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                                   LeaveWindowMask;
    if (XGrabPointer(d, Window(window), True, pointerEvents, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
        GrabSuccess)
        held |= LOCK_INPUT_POINTER;
    XFlush(d);
    return held;
}

}  // namespace tarvelo_platform
