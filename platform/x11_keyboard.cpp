// The keyboard on X11: key state, hotkeys and the low-level keyboard hook (passive grabs on the
// root window, served by a thread of their own).
#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/user.h"
#include "platform/x11_display.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using tarvelo_platform::x11::Connection;
using tarvelo_platform::x11::reportUnavailable;

namespace {

struct KeyName {
    int vk;
    KeySym sym;
};
const KeyName kKeys[] = {
    {0x08, XK_BackSpace}, {VK_TAB, XK_Tab},         {0x0D, XK_Return},     {VK_SHIFT, XK_Shift_L},
    {VK_SHIFT, XK_Shift_R}, {VK_CONTROL, XK_Control_L}, {VK_CONTROL, XK_Control_R}, {VK_MENU, XK_Alt_L},
    {VK_MENU, XK_Alt_R},  {VK_ESCAPE, XK_Escape},   {0x20, XK_space},      {VK_LWIN, XK_Super_L},
    {VK_RWIN, XK_Super_R}, {0x2E, XK_Delete},
};

// Turns a virtual-key code into every keysym that can stand for it, and an empty vector means the
// code is not supported. Letters map to lower-case keysyms, so 'C' gives XK_a + 2, which is XK_c.
// Codes 0x70 to 0x7B give F1 to F12, and a code listed twice in kKeys, such as VK_SHIFT, gives
// both keysyms.
std::vector<KeySym> symsOf(int vk) {
    std::vector<KeySym> syms;
    if ((vk >= 'A' && vk <= 'Z')) syms.push_back(KeySym(XK_a + (vk - 'A')));
    if (vk >= '0' && vk <= '9') syms.push_back(KeySym(XK_0 + (vk - '0')));
    if (vk >= 0x70 && vk <= 0x7B) syms.push_back(KeySym(XK_F1 + (vk - 0x70)));
    for (auto& k : kKeys)
        if (k.vk == vk) syms.push_back(k.sym);
    return syms;
}

// Maps a keysym back to a virtual-key code, and returns 0 for any keysym it does not know. Both
// letter cases give the upper-case code. The table scan returns its first match, so XK_Shift_R
// gives VK_SHIFT.
int vkOf(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return int('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return int('A' + (sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9) return int('0' + (sym - XK_0));
    if (sym >= XK_F1 && sym <= XK_F12) return int(0x70 + (sym - XK_F1));
    if (sym == XK_ISO_Left_Tab) return VK_TAB;
    for (auto& k : kKeys)
        if (k.sym == sym) return k.vk;
    return 0;
}

// ---- The grab thread: hotkeys and the keyboard hook ----

struct Grab {
    KeyCode code;
    // The lock modifiers are left out here and added back by the grab loops; handleKey strips them
    // from each event before comparing.
    unsigned modifiers;  // without the lock modifiers
    bool hook;           // a hook key (synchronous keyboard, replayed when passed on)
    HWND window;
    // The caller's hotkey id; hook grabs carry 0 here and a null window.
    int id;
    // The caller's modifier flags masked to their low four bits, handed back in the WM_HOTKEY
    // lParam.
    UINT winModifiers;
    UINT vk;
};

// X matches a grab's modifier state exactly, so each grab is made once per combination of LockMask
// and Mod2Mask. That way the key still triggers whichever of those two is on.
const unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Set only while add waits for its grab requests, so that errors from the grab connection are
// recorded in g_grabFailed instead of reaching the previous handler.
std::atomic<Display*> g_errorDisplay{nullptr};
std::atomic<bool> g_grabFailed{false};
XErrorHandler g_previousHandler = nullptr;

// Errors from other displays are passed on to the handler that was installed before, or dropped if
// there was none.
int grabErrorHandler(Display* display, XErrorEvent* event) {
    if (display == g_errorDisplay.load()) {
        g_grabFailed = true;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

class GrabThread {
public:
    static GrabThread& instance() {
        // Allocated once and never destroyed, so the detached thread that holds `this` cannot
        // outlive the object.
        static GrabThread* t = new GrabThread();
        return *t;
    }

    // Grabs every lock variant of each (code, modifiers); false (nothing left grabbed) when one fails.
    bool add(const std::vector<Grab>& grabs) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!start()) return false;
        g_errorDisplay = display_;
        g_grabFailed = false;
        XErrorHandler old = XSetErrorHandler(grabErrorHandler);
        // Keeps the handler from chaining to itself when add runs a second time, which would
        // recurse without end.
        if (old != grabErrorHandler) g_previousHandler = old;
        for (auto& g : grabs) {
            for (unsigned lockMods : kLockVariants) {
                unsigned mods = g.modifiers == AnyModifier ? AnyModifier : (g.modifiers | lockMods);
                XGrabKey(display_, g.code, mods, root_, False, GrabModeAsync, g.hook ? GrabModeSync : GrabModeAsync);
                if (g.modifiers == AnyModifier) break;
            }
        }
        // Waits until the server has answered every XGrabKey request, so any failure has reached
        // grabErrorHandler before g_grabFailed is read.
        XSync(display_, False);
        bool ok = !g_grabFailed;
        if (!ok) {
            // Also undoes the grabs in this batch that did succeed, which keeps add
            // all-or-nothing.
            ungrab(grabs);
            XSync(display_, False);
        }
        g_errorDisplay = nullptr;
        if (ok) grabs_.insert(grabs_.end(), grabs.begin(), grabs.end());
        // Makes run's poll return at once, so it does not wait out its one-second timeout.
        wake();
        return ok;
    }

    template <class Pred>
    int remove(Pred match) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Grab> gone, kept;
        for (auto& g : grabs_) (match(g) ? gone : kept).push_back(g);
        grabs_ = kept;
        if (display_ && !gone.empty()) {
            ungrab(gone);
            XFlush(display_);
        }
        return int(gone.size());
    }

    bool hasHotKey(HWND window, int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& g : grabs_)
            if (!g.hook && g.window == window && g.id == id) return true;
        return false;
    }

    // Opens the grab connection on first use. It returns 0 both when there is no display (last
    // error ERROR_NOT_SUPPORTED) and when no key on this keyboard produces the keysym.
    KeyCode keycode(KeySym sym) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!start()) return 0;
        return XKeysymToKeycode(display_, sym);
    }

    // At most one hook procedure at a time: SetWindowsHookExA claims this slot, and the grab
    // thread reads it without taking mutex_.
    std::atomic<HOOKPROC> hookProcedure{nullptr};

private:
    // A connection of the grab thread's own, apart from the shared Connection. Every call on it
    // from any thread is made under mutex_.
    Display* display_ = nullptr;
    Window root_ = 0;
    // A pipe; wake writes one byte to stop the poll in run. If pipe2 fails, both ends are -1 and
    // run falls back to its one-second timeout.
    int wakeFds_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Grab> grabs_;

    void ungrab(const std::vector<Grab>& grabs) {
        for (auto& g : grabs)
            for (unsigned lockMods : kLockVariants) {
                XUngrabKey(display_, g.code, g.modifiers == AnyModifier ? AnyModifier : (g.modifiers | lockMods), root_);
                if (g.modifiers == AnyModifier) break;
            }
    }

    void wake() {
        char c = 0;
        if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &c, 1);
    }

    bool start() {
        if (display_) return true;
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        root_ = DefaultRootWindow(display_);
        Bool supported = False;
        // Detectable auto-repeat stops the server from sending a release before each repeated
        // press, so a held key reaches the hook as repeated presses only.
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        if (::pipe2(wakeFds_, O_CLOEXEC) != 0) wakeFds_[0] = wakeFds_[1] = -1;
        std::thread([this] { run(); }).detach();
        return true;
    }

    // Polls the X socket and the wake pipe, then drains the queued events. Each event is taken
    // under mutex_ but handled outside it, and handleKey locks again for each X call. The hook
    // procedure therefore runs unlocked and may itself call UnhookWindowsHookEx or RegisterHotKey
    // without deadlocking.
    void run() {
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
            ::poll(fds, wakeFds_[0] >= 0 ? 2 : 1, 1000);
            if (fds[1].revents & POLLIN) {
                char buf[64];
                (void)!::read(wakeFds_[0], buf, sizeof buf);
            }
            for (;;) {
                XEvent event;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!XPending(display_)) break;
                    XNextEvent(display_, &event);
                }
                if (event.type == KeyPress || event.type == KeyRelease) handleKey(event.xkey);
            }
        }
    }

    void handleKey(XKeyEvent& key) {
        bool press = key.type == KeyPress;
        unsigned state = key.state & ~(LockMask | Mod2Mask);
        KeySym sym;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Group 0 and level 0 give the unshifted keysym, so Shift+Tab reaches vkOf as XK_Tab,
            // giving VK_TAB.
            sym = XkbKeycodeToKeysym(display_, KeyCode(key.keycode), 0, 0);
        }
        const Grab* hotkey = nullptr;
        bool hookKey = false;
        Grab found{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& g : grabs_) {
                if (g.code != key.keycode) continue;
                // Hook grabs made with AnyModifier, such as the Super keys, match whatever the
                // modifier state is.
                if (g.hook && (g.modifiers == AnyModifier || g.modifiers == state)) hookKey = true;
                if (!g.hook && g.modifiers == state) {
                    found = g;
                    // The Grab is copied out, so the pointer stays valid after the lock is
                    // released. If several hotkeys match, the last one in grabs_ wins.
                    hotkey = &found;
                }
            }
        }
        if (hotkey && press) {
            // The hotkey's passive grab holds the keyboard until its key comes up: let go at once,
            // so that what the hotkey starts (a lock's cover) can take the keyboard.
            if (!hookKey) {
                std::lock_guard<std::mutex> lock(mutex_);
                XUngrabKeyboard(display_, key.time);
                XFlush(display_);
            }
            // lParam packs the key above the modifiers. For example, vk 0x4C gives 0x4C0000 with
            // the modifier flags in the low bits.
            tarvelo_platform::deliverSystemMessage(found.window, WM_HOTKEY, WPARAM(found.id),
                                                   LPARAM((found.vk << 16) | found.winModifiers));
        }
        // With no hook procedure, a hook key is swallowed rather than replayed. A nonzero return
        // from the procedure also swallows it.
        bool swallow = true;
        HOOKPROC proc = hookProcedure;
        if (hookKey && proc) {
            // With Alt held, the hook sees WM_SYS* messages and LLKHF_ALTDOWN, as it would on
            // Windows.
            bool alt = state & Mod1Mask;
            KBDLLHOOKSTRUCT record{};
            record.vkCode = DWORD(vkOf(sym));
            record.scanCode = DWORD(key.keycode);
            record.flags = (alt ? LLKHF_ALTDOWN : 0) | (press ? 0 : LLKHF_UP);
            record.time = GetTickCount();
            WPARAM message = alt ? (press ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (press ? WM_KEYDOWN : WM_KEYUP);
            swallow = proc(HC_ACTION, message, LPARAM(&record)) != 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A frozen keyboard (synchronous hook grab) is released either way; a key passed on is replayed
        // to the window that has the focus.
        XAllowEvents(display_, hookKey && press && !swallow ? ReplayKeyboard : AsyncKeyboard, key.time);
        XFlush(display_);
    }
};

// Its address is the one hook handle that exists; UnhookWindowsHookEx accepts only that address.
struct HHookRecord {};
HHookRecord g_hook;

}  // namespace

extern "C" {

// XQueryKeymap returns 256 bits, one per keycode; for example, keycode 50 is bit 2 of byte 6. The
// function reports 0x8000 if any keysym of the code is down, so VK_SHIFT answers for either Shift
// key. It never sets the low "pressed since" bit.
SHORT GetAsyncKeyState(int virtualKey) {
    std::vector<KeySym> syms = symsOf(virtualKey);
    if (syms.empty()) return 0;
    Connection c("GetAsyncKeyState");
    if (!c) return 0;
    char keys[32];
    XQueryKeymap(c.display, keys);
    for (KeySym s : syms) {
        KeyCode code = XKeysymToKeycode(c.display, s);
        if (code && (keys[code / 8] & (1 << (code % 8)))) return SHORT(0x8000);
    }
    return 0;
}

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    GrabThread& t = GrabThread::instance();
    // A (window, id) pair already in use fails first, before any key lookup or grab.
    if (t.hasHotKey(window, id)) {
        SetLastError(1409);  // ERROR_HOTKEY_ALREADY_REGISTERED
        return FALSE;
    }
    std::vector<KeySym> syms = symsOf(int(virtualKey));
    if (syms.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Alt, Control, Shift and Win become Mod1, Control, Shift and Mod4. Only the first keysym from
    // symsOf is grabbed.
    unsigned mods = (modifiers & MOD_ALT ? Mod1Mask : 0) | (modifiers & MOD_CONTROL ? ControlMask : 0) |
                    (modifiers & MOD_SHIFT ? ShiftMask : 0) | (modifiers & MOD_WIN ? Mod4Mask : 0);
    KeyCode code = t.keycode(syms[0]);
    if (!code) {
        if (GetLastError() == ERROR_NOT_SUPPORTED) reportUnavailable("RegisterHotKey");
        else SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!t.add({Grab{code, mods, false, window, id, modifiers & 0xF, virtualKey}})) {
        // A grab failure other than a missing display means another client holds that combination,
        // and it is reported as an already-registered hotkey.
        if (GetLastError() != ERROR_NOT_SUPPORTED) SetLastError(1409);
        else reportUnavailable("RegisterHotKey");
        return FALSE;
    }
    return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id) {
    int n = GrabThread::instance().remove([&](const Grab& g) { return !g.hook && g.window == window && g.id == id; });
    if (!n) {
        SetLastError(1419);  // ERROR_HOTKEY_NOT_REGISTERED
        return FALSE;
    }
    return TRUE;
}

// Only a global low-level keyboard hook is supported. The slot is claimed before any grab is made,
// so a second concurrent call fails, and every later failure path empties the slot again.
HHOOK SetWindowsHookExA(int idHook, HOOKPROC procedure, HINSTANCE, DWORD threadId) {
    if (idHook != WH_KEYBOARD_LL || !procedure || threadId != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    GrabThread& t = GrabThread::instance();
    HOOKPROC none = nullptr;
    if (!t.hookProcedure.compare_exchange_strong(none, procedure)) {
        SetLastError(ERROR_NOT_SUPPORTED);  // one hook at a time
        return nullptr;
    }
    struct Combo {
        KeySym sym;
        unsigned mods;
    };
    // The Super keys with any modifiers, plus Escape, Tab and F4 with Control or Alt, some with
    // Shift as well. Keys missing from the keyboard are skipped.
    const Combo combos[] = {
        {XK_Super_L, AnyModifier},        {XK_Super_R, AnyModifier},      {XK_Escape, ControlMask},
        {XK_Escape, ControlMask | ShiftMask}, {XK_Escape, Mod1Mask},      {XK_Escape, Mod1Mask | ShiftMask},
        {XK_Tab, Mod1Mask},               {XK_Tab, Mod1Mask | ShiftMask}, {XK_F4, Mod1Mask},
    };
    std::vector<Grab> grabs;
    for (auto& c : combos) {
        KeyCode code = t.keycode(c.sym);
        if (!code) {
            if (GetLastError() == ERROR_NOT_SUPPORTED) {
                t.hookProcedure = nullptr;
                reportUnavailable("SetWindowsHookExA");
                return nullptr;
            }
            continue;  // the keyboard has no such key
        }
        grabs.push_back(Grab{code, c.mods, true, nullptr, 0, 0, 0});
    }
    if (!t.add(grabs)) {
        t.hookProcedure = nullptr;
        if (GetLastError() != ERROR_NOT_SUPPORTED) {
            std::fprintf(stderr, "platform: SetWindowsHookExA: another client holds a task-switching key\n");
            SetLastError(ERROR_ACCESS_DENIED);
        }
        return nullptr;
    }
    return reinterpret_cast<HHOOK>(&g_hook);
}

// No chain is kept. A hook procedure that returns this 0 lets handleKey replay the key to the
// focused window.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

BOOL UnhookWindowsHookEx(HHOOK hook) {
    GrabThread& t = GrabThread::instance();
    if (hook != reinterpret_cast<HHOOK>(&g_hook) || !t.hookProcedure) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Drops every hook grab before emptying the slot, which lets a later SetWindowsHookExA grab
    // the same keys again.
    t.remove([](const Grab& g) { return g.hook; });
    t.hookProcedure = nullptr;
    return TRUE;
}

}  // extern "C"
