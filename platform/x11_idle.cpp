// Idle time and the screen-saver setting on X11 (the XScreenSaver extension and the server's
// screen-saver timeout).
#include "platform/kernel.h"
#include "platform/user.h"
#include "platform/x11_display.h"

#include <atomic>

#include <X11/Xatom.h>
#include <X11/extensions/scrnsaver.h>

using tarvelo_platform::x11::Connection;

namespace {

constexpr const char* kDesktopKey = "Control Panel\\Desktop";
constexpr const char* kTimeoutValue = "ScreenSaveTimeOut";

// The timeout this process switched off when the registry refused it (0: none, or it was saved).
std::atomic<int> g_unsavedTimeout{0};

// The kept timeout in seconds; 600 when none (or none that the server takes) is there.
DWORD savedTimeout() {
    HKEY key = nullptr;
    DWORD saved = 0, size = sizeof saved, type = 0;
    const bool read = RegOpenKeyA(HKEY_CURRENT_USER, kDesktopKey, &key) == LONG(ERROR_SUCCESS) &&
                      RegQueryValueExA(key, kTimeoutValue, nullptr, &type, reinterpret_cast<BYTE*>(&saved), &size) ==
                          LONG(ERROR_SUCCESS);
    if (key) RegCloseKey(key);
    return read && type == REG_DWORD && saved != 0 && saved <= 0x7FFF ? saved : 600;
}

// While a process of the program holds the saver off, the root window says so with the timeout it
// took away: the server's own state, so it goes with the server, and any process of the program on
// this display (a later tray, the unlock screen) finds what to put back after a tray that ended
// during a lock or crashed. Any client of the display may write it, as any may set the timeout
// itself: it decides nothing but the saver's timeout.
constexpr const char* kHoldProperty = "TARVELO_SAVER_TIMEOUT";

// The timeout the hold keeps; 0 when there is none (or none the server takes).
int heldTimeout(Display* display) {
    const Atom name = XInternAtom(display, kHoldProperty, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long seconds = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), name, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && items == 1)
        seconds = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return seconds > 0 && seconds <= 0x7FFF ? int(seconds) : 0;
}

void hold(Display* display, int seconds) {
    const long value = seconds;
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, kHoldProperty, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
}

void release(Display* display) {
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, kHoldProperty, False));
}

LONG saveTimeout(DWORD seconds) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyA(HKEY_CURRENT_USER, kDesktopKey, &key);
    if (result == LONG(ERROR_SUCCESS))
        result = RegSetValueExA(key, kTimeoutValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), 4);
    if (key) RegCloseKey(key);
    return result;
}

}  // namespace

extern "C" {

BOOL GetLastInputInfo(PLASTINPUTINFO info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Connection c("GetLastInputInfo");
    if (!c) return FALSE;
    int eventBase, errorBase;
    if (!XScreenSaverQueryExtension(c.display, &eventBase, &errorBase)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    XScreenSaverInfo* ss = XScreenSaverAllocInfo();
    if (!ss) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    Status ok = XScreenSaverQueryInfo(c.display, DefaultRootWindow(c.display), ss);
    unsigned long idle = ss->idle;
    XFree(ss);
    if (!ok) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    info->dwTime = GetTickCount() - DWORD(idle);
    return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT uiParam, LPVOID pvParam, UINT) {
    if (action != SPI_GETSCREENSAVEACTIVE && action != SPI_SETSCREENSAVEACTIVE && action != SPI_GETSCREENSAVERRUNNING) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (action != SPI_SETSCREENSAVEACTIVE && !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Connection c("SystemParametersInfoA");
    if (!c) return FALSE;
    int timeout, interval, blanking, exposures;
    XGetScreenSaver(c.display, &timeout, &interval, &blanking, &exposures);
    if (action == SPI_GETSCREENSAVEACTIVE) {
        *static_cast<BOOL*>(pvParam) = timeout != 0 ? TRUE : FALSE;
        return TRUE;
    }
    if (action == SPI_GETSCREENSAVERRUNNING) {
        XScreenSaverInfo* ss = XScreenSaverAllocInfo();
        int eventBase, errorBase;
        bool running = false;
        if (ss && XScreenSaverQueryExtension(c.display, &eventBase, &errorBase) &&
            XScreenSaverQueryInfo(c.display, DefaultRootWindow(c.display), ss))
            running = ss->state == ScreenSaverOn;
        if (ss) XFree(ss);
        *static_cast<BOOL*>(pvParam) = running ? TRUE : FALSE;
        return TRUE;
    }
    const BOOL on = uiParam ? TRUE : FALSE;
    BOOL done = TRUE;
    if (on) {
        if (timeout == 0) {
            int restored = heldTimeout(c.display);
            const int unsaved = g_unsavedTimeout.exchange(0);
            if (restored == 0) restored = unsaved;
            if (restored == 0) restored = int(savedTimeout());
            XSetScreenSaver(c.display, restored, interval, blanking, exposures);
        }
        release(c.display);  // the saver is the user's again
    } else if (timeout != 0) {
        // Kept before it goes: on the server and in the registry, where any process finds it, or
        // else in this process.
        const LONG saved = saveTimeout(DWORD(timeout));
        g_unsavedTimeout = saved == LONG(ERROR_SUCCESS) ? 0 : timeout;
        hold(c.display, timeout);
        XSetScreenSaver(c.display, 0, interval, blanking, exposures);
        if (saved != LONG(ERROR_SUCCESS)) {
            SetLastError(DWORD(saved));
            done = FALSE;
        }
    }
    XSync(c.display, False);
    return done;
}

}  // extern "C"

namespace tarvelo_platform {

bool screenSaverHeldOff() {
    Connection c("screenSaverHeldOff");
    if (!c) return false;
    int timeout, interval, blanking, exposures;
    XGetScreenSaver(c.display, &timeout, &interval, &blanking, &exposures);
    if (timeout == 0) return heldTimeout(c.display) != 0;
    // Set again since (the user, a settings program): the hold is over.
    if (heldTimeout(c.display) != 0) {
        release(c.display);
        XSync(c.display, False);
    }
    return false;
}

}  // namespace tarvelo_platform
