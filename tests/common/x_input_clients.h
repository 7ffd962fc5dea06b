#pragma once
// Small X clients that stand in for the user's other programs while a lock holds the input: a
// focused window that counts the keys it receives (and takes the focus back when it falls to the
// root or to none, as window managers do), a client that holds the keyboard (a menu that lets go
// when it loses the focus, or one that holds on until told), a clipboard owner that serves a text
// as CLIPBOARD and PRIMARY, and a typist that floods keys through XTest. Each runs on a thread and
// a connection of its own. Include after the toolkit's headers: Xlib's macros clash with them.
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace xclients {

// Someone holds the keyboard: the client of that display cannot have it.
inline bool keyboardTaken(Display* display) {
    const int status =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return status == AlreadyGrabbed;
}

// The server's keyboard layout for a test (setxkbmap), and the first layout group locked as a layout
// switcher locks it; the layout, options and group before it come back at the end.
class KeyboardLayout {
  public:
    KeyboardLayout() : before(query()) {}
    ~KeyboardLayout() {
        lockGroup(0);
        set(field("layout"), field("variant"), field("options"));
    }
    bool set(const std::string& layout, const std::string& variant = "", const std::string& options = "") {
        return std::system(("setxkbmap -layout '" + layout + "' -variant '" + variant + "' -option '' -option '" +
                            options + "'")
                               .c_str()) == 0;
    }
    void lockGroup(int group) {
        if (Display* d = XOpenDisplay(nullptr)) {
            XkbLockGroup(d, XkbUseCoreKbd, unsigned(group));
            XSync(d, False);
            XCloseDisplay(d);
        }
    }

  private:
    static std::string query() {
        std::string out;
        if (FILE* p = popen("setxkbmap -query", "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        return out;
    }
    std::string field(const std::string& name) const {
        const size_t at = before.find(name + ":");
        if (at == std::string::npos) return name == "layout" ? "us" : "";
        const size_t from = before.find_first_not_of(' ', at + name.size() + 1);
        return before.substr(from, before.find('\n', from) - from);
    }
    std::string before;
};

// A key of the layout that the server has now: its first-level keysym, with Shift or AltGr held.
struct LayoutKey {
    KeySym keysym;
    bool shift = false;
    bool altGr = false;
};
// Types the keys as that layout types them (a connection of its own reads the map as it is now).
inline bool typeOnLayout(const std::vector<LayoutKey>& keys) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool found = true;
    auto key = [&](KeySym keysym, bool down) {
        const KeyCode code = XKeysymToKeycode(d, keysym);
        found = found && code;
        if (code) XTestFakeKeyEvent(d, code, down, 0);
    };
    for (const LayoutKey& k : keys) {
        if (k.shift) key(XK_Shift_L, true);
        if (k.altGr) key(XK_ISO_Level3_Shift, true);
        key(k.keysym, true);
        key(k.keysym, false);
        if (k.altGr) key(XK_ISO_Level3_Shift, false);
        if (k.shift) key(XK_Shift_L, false);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return found;
}

// That window is a lock's cover ("TarveloDesktopCover"), whoever put it up.
inline bool isCover(Display* display, Window window) {
    char* name = nullptr;
    const bool cover = XFetchName(display, window, &name) && name && std::string(name) == "TarveloDesktopCover";
    if (name) XFree(name);
    return cover;
}

// The window that holds the lock's selection ("TARVELO_LOCK_COVER"); None when none does.
inline Window lockSelectionOwner(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "TARVELO_LOCK_COVER", False));
}

// The lock's selection is a cover's (not another client's that claimed it).
inline bool coverOwnsTheLock(Display* display) {
    const Window owner = lockSelectionOwner(display);
    return owner != None && isCover(display, owner);
}

// The lock covers mapped on the display's first screen.
inline int coversMapped(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int covers = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
            isCover(display, children[i]))
            ++covers;
    }
    if (children) XFree(children);
    return covers;
}

// Removes what the dead clients of the display left (the server keeps a dead lock's cover for the
// next lock), once the server has seen those clients go: within 2 s, no cover is mapped.
inline void clearLeftCovers(Display* display) {
    for (int round = 0; round < 100; ++round) {
        XKillClient(display, AllTemporary);
        XSync(display, False);
        if (!coversMapped(display)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Where a user's window stands: the screen, and its top-left corner on that screen's root.
struct Place {
    int screen = 0, x = 0, y = 0;
};
constexpr int kUserWindowWidth = 200, kUserWindowHeight = 100;
constexpr unsigned long kUserWindowColour = 0xFF0000;  // red, on the servers' 24-bit TrueColor

// A client on its own thread: run() handles one event at a time; tick() runs between them.
class Client {
  public:
    Client() : display(XOpenDisplay(nullptr)) {
        // libXtst makes its one record of the extension at its first use, unlocked: two threads
        // that race for it leak one. Made here, on the constructing thread, before any client runs.
        int event = 0, error = 0, major = 0, minor = 0;
        if (display) XTestQueryExtension(display, &event, &error, &major, &minor);
    }
    virtual ~Client() {
        stopThread();
        if (display) XCloseDisplay(display);
    }
    bool ok() const { return display != nullptr; }
    // Returns once every event that the server sent this client before the call has been handled
    // (a round trip on its own connection: the server answers after the events it queued for it).
    void settle() {
        const int asked = ++settleAsked;
        while (thread.joinable() && settled < asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

  protected:
    void startThread() {
        if (display) thread = std::thread([this] { loop(); });
    }
    void stopThread() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    virtual void handle(XEvent&) {}
    virtual void tick() {}
    // A window of a user's size at that place, mapped on top: white, or the user's colour.
    Window plainWindow(bool overrideRedirect, long events, Place place = {}, bool userColour = false) {
        XSetWindowAttributes a{};
        a.override_redirect = overrideRedirect;
        a.event_mask = events;
        a.background_pixel = userColour ? kUserWindowColour : WhitePixel(display, place.screen);
        Window w = XCreateWindow(display, RootWindow(display, place.screen), place.x, place.y, kUserWindowWidth,
                                 kUserWindowHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        XMapRaised(display, w);
        XSync(display, False);
        return w;
    }
    Display* display;
    std::atomic<bool> stop{false};
    int pollMs = 5;  // the longest rest between two ticks

  private:
    void loop() {
        while (!stop) {
            const int asked = settleAsked;
            if (settled < asked) XSync(display, False);
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                handle(e);
            }
            if (settled < asked) settled = asked;
            tick();
            XFlush(display);
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, pollMs);
        }
    }
    std::thread thread;
    std::atomic<int> settleAsked{0}, settled{0};
};

// A client that counts the key presses and clicks its windows receive.
class CountingClient : public Client {
  public:
    int keys() const { return received; }
    int clicks() const { return clicked; }
    void reset() { received = clicked = 0; }

  protected:
    void handle(XEvent& e) override {
        if (e.type == KeyPress) ++received;
        if (e.type == ButtonPress) ++clicked;
    }

  private:
    std::atomic<int> received{0}, clicked{0};
};

// The user's focused window (a terminal under the lock), red: counts the key presses and clicks it
// receives, and the key presses that came while an override-redirect window of another client (a
// lock's cover) was mapped, as the server ordered them. It takes the focus back whenever the focus
// falls to the root or to none, as window managers do, when asked to.
// Its journal tells the grabs, covers, keys and focus it saw, in the server's order, a letter each.
class KeyCounter : public CountingClient {
  public:
    static constexpr char kGrabBegan = 'G';  // the focus left it for a grab (FocusOut, NotifyGrab)
    static constexpr char kGrabEnded = 'U';  // a grab ended and the focus came back (FocusIn, NotifyUngrab)
    static constexpr char kFocusIn = 'F';    // the focus came otherwise
    // The same of the pointer, while it is over the window (LeaveNotify NotifyGrab, EnterNotify
    // NotifyUngrab).
    static constexpr char kPointerGrabBegan = 'P', kPointerGrabEnded = 'p';
    // An override-redirect window of another client (a cover) mapped, or one gone; a key press.
    static constexpr char kCoverMapped = 'M', kCoverGone = 'm', kKey = 'k';

    explicit KeyCounter(bool takeFocusBack, Place place = {}) : takeBack(takeFocusBack) {
        if (!display) return;
        // The root's maps and unmaps from before the window's on: no cover goes uncounted.
        XSelectInput(display, RootWindow(display, place.screen), SubstructureNotifyMask);
        window = plainWindow(false, KeyPressMask | ButtonPressMask | FocusChangeMask | EnterWindowMask | LeaveWindowMask,
                             place, true);
        if (place.screen == 0) XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        startThread();
    }
    ~KeyCounter() override { stopThread(); }
    int keysUnderCover() const { return underCover; }
    Window id() const { return window; }
    // The journal so far (settle() first for the events sent until then).
    std::string journal() {
        std::lock_guard<std::mutex> guard(journalLock);
        return written;
    }

  private:
    void note(char what) {
        std::lock_guard<std::mutex> guard(journalLock);
        written += what;
    }
    void handle(XEvent& e) override {
        CountingClient::handle(e);
        if (e.type == MapNotify && e.xmap.override_redirect && e.xmap.window != window) {
            coversUp.insert(e.xmap.window);
            note(kCoverMapped);
        } else if (e.type == UnmapNotify || e.type == DestroyNotify) {
            const Window gone = e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window;
            if (coversUp.erase(gone)) note(kCoverGone);
        } else if (e.type == KeyPress) {
            note(kKey);
            if (!coversUp.empty()) ++underCover;
        } else if ((e.type == FocusIn || e.type == FocusOut) && e.xfocus.window == window &&
                   e.xfocus.detail != NotifyPointer) {
            if (e.type == FocusOut && e.xfocus.mode == NotifyGrab) note(kGrabBegan);
            if (e.type == FocusIn) note(e.xfocus.mode == NotifyUngrab ? kGrabEnded : kFocusIn);
        } else if (e.type == LeaveNotify && e.xcrossing.window == window && e.xcrossing.mode == NotifyGrab) {
            note(kPointerGrabBegan);
        } else if (e.type == EnterNotify && e.xcrossing.window == window && e.xcrossing.mode == NotifyUngrab) {
            note(kPointerGrabEnded);
        }
    }
    void tick() override {
        if (!takeBack) return;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display))
            XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    }
    const bool takeBack;
    Window window = 0;
    std::set<Window> coversUp;  // override-redirect windows of others mapped now, as this client saw them
    std::atomic<int> underCover{0};
    std::mutex journalLock;
    std::string written;
};

// Someone who reads the screen: how long the pixel at that place of a root showed a colour (the
// user's window's) while armed (ms, summed over its reads about a millisecond apart), and its
// longest stretch.
class PixelWatch : public Client {
  public:
    explicit PixelWatch(Place place, unsigned long colour = kUserWindowColour) : place(place), colour(colour) {
        if (display) startThread();
    }
    ~PixelWatch() override { stopThread(); }
    // The first read once armed counts from the read before it (tick() keeps `last`, on the
    // client's thread only).
    void arm(bool on) { armed = on; }
    int shownMs() const { return int(shown / 1000); }
    int longestMs() const { return int(longest / 1000); }
    int armedMs() const { return int(watched / 1000); }
    int reads() const { return count; }

  private:
    void tick() override {
        const auto now = std::chrono::steady_clock::now();
        XImage* image = XGetImage(display, RootWindow(display, place.screen), place.x, place.y, 1, 1, AllPlanes, ZPixmap);
        const bool seen = image && (XGetPixel(image, 0, 0) & 0xFFFFFF) == colour;
        if (image) XDestroyImage(image);
        if (armed && last != std::chrono::steady_clock::time_point()) {
            ++count;
            const long long since = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() + 1;
            watched += since;
            stretch = seen ? stretch + since : 0;
            if (seen) shown += since;
            if (stretch > longest) longest = stretch.load();
        }
        last = now;
    }
    const Place place;
    const unsigned long colour;
    std::atomic<bool> armed{false};
    std::chrono::steady_clock::time_point last;
    std::atomic<long long> shown{0}, stretch{0}, longest{0}, watched{0};
    std::atomic<int> count{0};
};

// Someone clicking as fast as the server takes clicks, in turn at each of the places, until stopped.
class ClickFlood : public Client {
  public:
    explicit ClickFlood(std::vector<Place> at) : places(std::move(at)) {
        if (display && !places.empty()) startThread();
    }
    ~ClickFlood() override { stopThread(); }
    void end() { stopThread(); }
    int clicked() const { return sent; }

  private:
    void tick() override {
        const Place& p = places[size_t(sent) % places.size()];
        XTestFakeMotionEvent(display, p.screen, p.x, p.y, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<Place> places;
    std::atomic<int> sent{0};
};

// An open menu, a VM viewer or a remote desktop: an override-redirect window that holds the keyboard
// (taken before the constructor returns), and the pointer too when asked. A menu lets go when the
// focus leaves the window that had it when the menu opened, as toolkits close their menus;
// otherwise it holds on until release(), or for that many ms (a key held down for a moment).
// Counts the key presses it receives.
class KeyboardHolder : public CountingClient {
  public:
    explicit KeyboardHolder(bool letGoOnFocusLoss, int holdMs = 0, bool pointerToo = false)
        : menu(letGoOnFocusLoss), pointer(pointerToo) {
        if (!display) return;
        window = plainWindow(true, KeyPressMask);
        int revert = 0;
        XGetInputFocus(display, &focusAtOpen, &revert);
        for (int i = 0; i < 200 && !holding; ++i) {
            holding = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                          GrabSuccess &&
                      (!pointer || XGrabPointer(display, window, False, ButtonPressMask, GrabModeAsync,
                                                GrabModeAsync, None, None, CurrentTime) == GrabSuccess);
            if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XSync(display, False);
        if (holdMs > 0) letGoAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
        startThread();
    }
    ~KeyboardHolder() override { stopThread(); }
    bool holds() const { return holding; }
    void release() { releaseAsked = true; }

  private:
    void tick() override {
        if (!holding) return;
        Window focus = 0;
        int revert = 0;
        if (menu) XGetInputFocus(display, &focus, &revert);
        const bool due = letGoAt != std::chrono::steady_clock::time_point() && std::chrono::steady_clock::now() >= letGoAt;
        if (releaseAsked || due || (menu && focus != focusAtOpen)) letGo();
    }
    void letGo() {
        XUngrabKeyboard(display, CurrentTime);
        if (pointer) XUngrabPointer(display, CurrentTime);
        XUnmapWindow(display, window);
        XSync(display, False);
        holding = false;
    }
    const bool menu, pointer;
    Window window = 0, focusAtOpen = 0;
    std::chrono::steady_clock::time_point letGoAt;
    std::atomic<bool> holding{false}, releaseAsked{false};
};

// A program that takes the keyboard (or the pointer) at every chance (a VM viewer that grabs whenever
// it can): from its start it asks for it about every millisecond, holds it for that many ms once it
// has it, then lets go and asks no more. Posing as a cover, it also owns the cover's selection,
// taking it again whenever it loses it, through a window named as the covers are and saying on it
// that it holds the keyboard, until it lets go. Counts the keys it receives.
class KeyboardPoller : public CountingClient {
  public:
    explicit KeyboardPoller(int holdMs, bool posesAsCover = false, bool pointer = false)
        : hold(holdMs), pointer(pointer) {
        if (!display) return;
        if (posesAsCover) {
            selection = XInternAtom(display, "TARVELO_LOCK_COVER", False);
            fake = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
            XStoreName(display, fake, "TarveloDesktopCover");
            const long says[] = {1, 0};
            XChangeProperty(display, fake, XInternAtom(display, "TARVELO_LOCK_COVER_STATE", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(says), 2);
            XSetSelectionOwner(display, selection, fake, CurrentTime);
            XSync(display, False);
        }
        startThread();
    }
    ~KeyboardPoller() override { stopThread(); }
    bool held() const { return holding || done; }
    bool letGo() const { return done; }
    // True from just before it lets go: while false, it held the keyboard all along.
    bool lettingGo() const { return releasing; }

  private:
    bool grab() {
        const Window root = DefaultRootWindow(display);
        return pointer ? XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                      CurrentTime) == GrabSuccess
                       : XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    void tick() override {
        if (done) return;
        if (fake && XGetSelectionOwner(display, selection) != fake) XSetSelectionOwner(display, selection, fake, CurrentTime);
        if (holding) {
            if (std::chrono::steady_clock::now() < until) return;
            releasing = true;
            if (pointer)
                XUngrabPointer(display, CurrentTime);
            else
                XUngrabKeyboard(display, CurrentTime);
            XSync(display, False);
            holding = false;
            done = true;
            return;
        }
        for (int i = 0; i < 20 && !holding; ++i) {
            holding = grab();
            if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (holding) until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold);
    }
    const int hold;
    const bool pointer;
    Atom selection = 0;
    Window fake = 0;
    std::chrono::steady_clock::time_point until;
    std::atomic<bool> holding{false}, releasing{false}, done{false};
};

// A program that forges what the lock's covers tell one another, as any client of the display can:
// every 2 ms, on every window named as a cover, it writes the state the covers once said of
// themselves ("TARVELO_LOCK_COVER_STATE": the keyboard held by it, or nothing held), garbled or
// deleted if asked, and sends each such window client messages of the covers' words' type
// ("TARVELO_LOCK_WORD") claiming every word, made up without the lock's secret.
class WordForger : public Client {
  public:
    enum class Says { HoldsTheKeyboard, HoldsNothing, Garbled, Deleted };
    explicit WordForger(Says what) : says(what) {
        if (!display) return;
        state = XInternAtom(display, "TARVELO_LOCK_COVER_STATE", False);
        word = XInternAtom(display, "TARVELO_LOCK_WORD", False);
        startThread();
    }
    ~WordForger() override { stopThread(); }
    int forged() const { return count; }

  private:
    void tick() override {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return;
        for (unsigned i = 0; i < n; ++i)
            if (isCover(display, children[i])) forge(children[i]);
        if (children) XFree(children);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void forge(Window cover) {
        const long values[][2] = {{1, 0}, {0, 0}};
        if (says == Says::Garbled) {
            XChangeProperty(display, cover, state, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>("holds"), 5);
        } else if (says == Says::Deleted) {
            XDeleteProperty(display, cover, state);
        } else {
            XChangeProperty(display, cover, state, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(values[int(says)]), 2);
        }
        // Each word (ask, answer, released, ended), holding both, from the cover itself.
        for (long kind = 1; kind <= 4; ++kind) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = cover;
            e.xclient.message_type = word;
            e.xclient.format = 32;
            e.xclient.data.l[0] = kind | 3 << 8;
            e.xclient.data.l[1] = std::rand();
            e.xclient.data.l[2] = long(cover);
            e.xclient.data.l[3] = std::rand();
            e.xclient.data.l[4] = std::rand();
            XSendEvent(display, cover, False, NoEventMask, &e);
        }
        ++count;
    }
    const Says says;
    Atom state = 0, word = 0;
    std::atomic<int> count{0};
};

// A program that claims the lock cover's selection ("TARVELO_LOCK_COVER"), as any client of the
// display can: it takes it and ends at once; or holds it, taking it again whenever it loses it; and
// so while it maps a full-screen override-redirect window in the user's colour and asks for the
// keyboard all along. Counts the keys it receives, its claims and the keyboard grabs it got.
class CoverClaimer : public CountingClient {
  public:
    enum class Mode { EndsAtOnce, Holds, HoldsWithWindowAndGrab };
    explicit CoverClaimer(Mode how) : mode(how) {
        if (!display) return;
        selection = XInternAtom(display, "TARVELO_LOCK_COVER", False);
        if (mode == Mode::EndsAtOnce) {
            // A connection of its own that ends right after its claim.
            if (Display* once = XOpenDisplay(nullptr)) {
                const Window w = XCreateSimpleWindow(once, DefaultRootWindow(once), 0, 0, 1, 1, 0, 0, 0);
                XSetSelectionOwner(once, selection, w, CurrentTime);
                XSync(once, False);
                XCloseDisplay(once);
                ++claims;
            }
            return;
        }
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask | ButtonPressMask;
        a.background_pixel = kUserWindowColour;
        const int screen = DefaultScreen(display);
        window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(DisplayWidth(display, screen)),
                               unsigned(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        claim();
        if (mode == Mode::HoldsWithWindowAndGrab) XMapRaised(display, window);
        XSync(display, False);
        startThread();
    }
    ~CoverClaimer() override { stopThread(); }
    int claimed() const { return claims; }
    int grabbed() const { return grabs; }

  private:
    void claim() {
        XSetSelectionOwner(display, selection, window, CurrentTime);
        ++claims;
    }
    void tick() override {
        if (XGetSelectionOwner(display, selection) != window) claim();
        if (mode != Mode::HoldsWithWindowAndGrab) return;
        XRaiseWindow(display, window);
        if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
            ++grabs;
            XUngrabKeyboard(display, CurrentTime);
        }
    }
    const Mode mode;
    Atom selection = 0;
    Window window = 0;
    std::atomic<int> claims{0}, grabs{0};
};

// What any client of the display may do to the lock's windows, as X lets it. Each acts on a thread
// and a connection of its own, for that long (ms), and then ends (its windows go with it).

// Unmaps every mapped window of the root but the user's (the covers, the unlock screen's windows and
// boxes): once, or again every everyMs.
class Unmapper : public Client {
  public:
    Unmapper(Window spared, int everyMs, int forMs)
        : spared(spared), every(everyMs), end(std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs)) {
        if (display) startThread();
    }
    ~Unmapper() override { stopThread(); }
    bool done() const { return finished; }
    int unmapped() const { return count; }

  private:
    void tick() override {
        const auto now = std::chrono::steady_clock::now();
        if (finished || now < next) return;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a;
                if (children[i] == spared || !XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable)
                    continue;
                XUnmapWindow(display, children[i]);
                ++count;
            }
            if (children) XFree(children);
        }
        XSync(display, False);
        next = now + std::chrono::milliseconds(every);
        finished = every == 0 || now >= end;
    }
    const Window spared;
    const int every;
    const std::chrono::steady_clock::time_point end;
    std::chrono::steady_clock::time_point next;
    std::atomic<bool> finished{false};
    std::atomic<int> count{0};
};

// Reparents the window that holds the lock's selection (the cover) into an unmapped window of its own
// and ends, which destroys that window and the cover in it: the server held for it meanwhile, so that
// the end comes before the cover's owner hears of the move. False when no window held the selection.
inline bool reparentTheCoverAwayAndEnd() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Window cover = lockSelectionOwner(d);
    if (cover != None) {
        const Window trap = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XGrabServer(d);
        XReparentWindow(d, cover, trap, 0, 0);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return cover != None;
}

// Fills the server's client slots: connections until it refuses one, held until release (or its end).
class SlotFiller {
  public:
    SlotFiller() {
        while (Display* d = XOpenDisplay(nullptr)) held.push_back(d);
    }
    ~SlotFiller() { release(); }
    void release() {
        for (Display* d : held) XCloseDisplay(d);
        held.clear();
    }
    size_t slots() const { return held.size(); }

  private:
    std::vector<Display*> held;
};

// Kills the lock cover's connection (XKillClient of the window that holds the lock's selection, else
// of the topmost window named as a cover) every everyMs for forMs, as "xdotool windowkill" would; in
// each gap it asks for the keyboard about every millisecond and holds it until the next kill. Counts
// its kills and the keys it receives.
class CoverKiller : public CountingClient {
  public:
    CoverKiller(int everyMs, int forMs)
        : every(everyMs), end(std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs)) {
        if (display) startThread();
    }
    ~CoverKiller() override { stopThread(); }
    bool done() const { return finished; }
    int kills() const { return killed; }
    int grabs() const { return grabbed; }

  private:
    Window target() {
        const Window owner = lockSelectionOwner(display);
        if (owner != None && isCover(display, owner)) return owner;
        Window root = 0, parent = 0, *children = nullptr, top = None;
        unsigned n = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return None;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && isCover(display, children[i]))
                top = children[i];
        }
        if (children) XFree(children);
        return top;
    }
    void tick() override {
        if (finished) return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= next) {
            if (holding) XUngrabKeyboard(display, CurrentTime);
            holding = false;
            if (now >= end) {
                XSync(display, False);
                finished = true;
                return;
            }
            if (const Window cover = target()) {
                XKillClient(display, cover);
                ++killed;
            }
            XSync(display, False);
            next = now + std::chrono::milliseconds(every);
        }
        for (int i = 0; i < 5 && !holding; ++i) {
            holding = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
            if (holding) ++grabbed;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const int every;
    const std::chrono::steady_clock::time_point end;
    std::chrono::steady_clock::time_point next;
    bool holding = false;
    std::atomic<bool> finished{false};
    std::atomic<int> killed{0}, grabbed{0};
};

// A rectangle of a screen's root.
struct Rect {
    int x = 0, y = 0, width = 1, height = 1;
};

// Another program's window in its own colour at that rectangle of a screen, on the root or in the
// composite overlay (taken as a compositor takes it), override-redirect or for a window manager to
// manage (at its own position): mapped once, or mapped and raised again every everyMs until
// stopRaising. Counts the keys it receives, and the maps of the window or the overlay that the server
// reported; the overlay is let go at its end.
class ForeignWindow : public CountingClient {
  public:
    enum class Parent { Root, Overlay };
    ForeignWindow(Parent in, Rect r, unsigned long colour, bool overrideRedirect, int everyMs, int screen = 0)
        : every(everyMs) {
        if (!display) return;
        root = RootWindow(display, screen);
        int event = 0, error = 0;
        if (in == Parent::Overlay) {
            if (!XCompositeQueryExtension(display, &event, &error)) return;
            overlay = XCompositeGetOverlayWindow(display, root);
            XSelectInput(display, overlay, StructureNotifyMask);
        }
        XSetWindowAttributes a{};
        a.override_redirect = overrideRedirect;
        a.background_pixel = colour;
        a.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
        window = XCreateWindow(display, overlay ? overlay : root, r.x, r.y, unsigned(r.width), unsigned(r.height), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                               &a);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = r.x;
        hints.y = r.y;
        hints.width = r.width;
        hints.height = r.height;
        XSetWMNormalHints(display, window, &hints);
        XMapRaised(display, window);
        XSync(display, False);
        startThread();
    }
    ~ForeignWindow() override {
        stopThread();
        if (overlay) XCompositeReleaseOverlayWindow(display, root);
    }
    bool ok() const { return window != 0; }
    void stopRaising() { stopped = true; }
    int raised() const { return count; }
    int maps() const { return mapped; }  // settle() first
    // Where it is now, as its own client sees it: mapped (viewable, unless its parent is not: the
    // overlay of a compositor that draws nothing), with its rectangle on the root.
    bool mappedAt(Rect& now) {
        settle();
        std::lock_guard<std::mutex> guard(ask);
        XWindowAttributes a;
        Window child = 0;
        if (!XGetWindowAttributes(display, window, &a) || a.map_state == IsUnmapped) return false;
        XTranslateCoordinates(display, window, root, 0, 0, &now.x, &now.y, &child);
        now.width = a.width;
        now.height = a.height;
        return true;
    }

  private:
    void handle(XEvent& e) override {
        CountingClient::handle(e);
        if (e.type == MapNotify && e.xmap.event == e.xmap.window) ++mapped;
    }
    void tick() override {
        if (stopped || every <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return;
        std::lock_guard<std::mutex> guard(ask);
        XMapRaised(display, window);
        XSync(display, False);
        ++count;
        next = now + std::chrono::milliseconds(every);
    }
    const int every;
    Window root = 0, overlay = 0, window = 0;
    std::chrono::steady_clock::time_point next;
    std::mutex ask;  // the connection, between its thread and mappedAt
    std::atomic<int> count{0}, mapped{0};
    std::atomic<bool> stopped{false};
};

// What the screen shows in that rectangle of the first screen's root, whatever draws it: 0xRRGGBB
// pixels, row by row; none when it cannot be read.
inline std::vector<unsigned long> screenPixels(Display* display, const Rect& r) {
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.width), unsigned(r.height),
                              AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
}

// Someone who reads the screen (the root's pixels, whatever draws them) about every 2 ms and times,
// for each rectangle it watches while that watch is armed, how long the rectangle showed what the
// watch looks for (ms, summed over its reads) and the longest stretch: one of some colours in any
// pixel, or, for a rectangle watched for its own picture (as it was at the start), a picture of which
// more than a twentieth differs.
class ScreenProbe : public Client {
  public:
    struct Watch {
        Rect rect;
        std::vector<unsigned long> colours;  // none: its own picture is missed
    };
    explicit ScreenProbe(std::vector<Watch> watches) : watches(std::move(watches)), state(this->watches.size()) {
        if (!display) return;
        for (size_t i = 0; i < this->watches.size(); ++i)
            if (this->watches[i].colours.empty()) own.push_back(screenPixels(display, this->watches[i].rect));
            else own.emplace_back();
        pollMs = 2;
        startThread();
    }
    ~ScreenProbe() override { stopThread(); }
    void arm(size_t watch, bool on) { state[watch].armed = on; }
    int shownMs(size_t watch) const { return int(state[watch].shown / 1000); }
    int longestMs(size_t watch) const { return int(state[watch].longest / 1000); }
    int armedMs(size_t watch) const { return int(state[watch].watched / 1000); }

  private:
    struct State {
        std::atomic<bool> armed{false};
        std::atomic<long long> shown{0}, stretch{0}, longest{0}, watched{0};
    };
    bool shows(size_t i, const std::vector<unsigned long>& pixels) const {
        if (watches[i].colours.empty()) {
            if (pixels.size() != own[i].size()) return true;
            size_t differ = 0;
            for (size_t p = 0; p < pixels.size(); ++p) differ += pixels[p] != own[i][p];
            return differ * 20 > pixels.size();
        }
        for (unsigned long pixel : pixels)
            for (unsigned long colour : watches[i].colours)
                if (pixel == colour) return true;
        return false;
    }
    void tick() override {
        const auto now = std::chrono::steady_clock::now();
        const long long since =
            last == std::chrono::steady_clock::time_point()
                ? 0
                : std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() + 1;
        last = now;
        for (size_t i = 0; i < watches.size(); ++i) {
            State& s = state[i];
            if (!s.armed) {
                s.stretch = 0;
                continue;
            }
            const bool seen = shows(i, screenPixels(display, watches[i].rect));
            s.watched += since;
            s.stretch = seen ? s.stretch + since : 0;
            if (seen) s.shown += since;
            if (s.stretch > s.longest) s.longest = s.stretch.load();
        }
    }
    const std::vector<Watch> watches;
    std::vector<std::vector<unsigned long>> own;
    std::vector<State> state;
    std::chrono::steady_clock::time_point last;
};

// A password manager's copy: owns CLIPBOARD and PRIMARY and hands the text to whoever asks.
class SelectionOwner : public Client {
  public:
    explicit SelectionOwner(const std::string& text) : text(text) {
        if (!display) return;
        window = plainWindow(true, NoEventMask);
        XUnmapWindow(display, window);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        targets = XInternAtom(display, "TARGETS", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        for (Atom selection : {clipboard, Atom(XA_PRIMARY)})
            XSetSelectionOwner(display, selection, window, CurrentTime);
        XSync(display, False);
        owns = XGetSelectionOwner(display, clipboard) == window &&
               XGetSelectionOwner(display, XA_PRIMARY) == window;
        startThread();
    }
    ~SelectionOwner() override { stopThread(); }
    bool ownsBoth() const { return owns; }
    int served() const { return requests; }

  private:
    void handle(XEvent& e) override {
        if (e.type != SelectionRequest) return;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = r.property ? r.property : r.target;
        if (r.target == targets) {
            const Atom offered[] = {targets, utf8, XA_STRING};
            XChangeProperty(display, r.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
        } else if (r.target == utf8 || r.target == XA_STRING) {
            XChangeProperty(display, r.requestor, reply.xselection.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
        } else {
            reply.xselection.property = None;
        }
        XSendEvent(display, r.requestor, False, NoEventMask, &reply);
        ++requests;
    }
    const std::string text;
    Window window = 0;
    Atom clipboard = 0, targets = 0, utf8 = 0;
    bool owns = false;
    std::atomic<int> requests{0};
};

// Someone at the keyboard typing one key as fast as the server takes it, until stopped.
class KeyFlood : public Client {
  public:
    explicit KeyFlood(KeySym keysym) {
        if (!display) return;
        key = XKeysymToKeycode(display, keysym);
        startThread();
    }
    ~KeyFlood() override { stopThread(); }
    void end() { stopThread(); }
    int typed() const { return sent; }

  private:
    void tick() override {
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XSync(display, False);
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KeyCode key = 0;
    std::atomic<int> sent{0};
};

}  // namespace xclients
