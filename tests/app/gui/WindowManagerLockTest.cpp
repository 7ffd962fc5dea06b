// The lock on a real desktop: the real program on a server of its own under what draws a desktop,
// from Debian's packages (nothing, a reparenting window manager, a compositing one, a compositor
// alone or beside a window manager), with the user's focused window below the lock. The window
// manager's own keys reach nothing below and leave the lock as it was; a wrong password's box shows
// above the lock, Return closes it, and the right password then opens at once. Another program's
// windows, mapped over the lock once or again and again, do not show over it.
#include "lock_guarantee_fixture.h"

namespace {

// One program that draws the desktop: its command, and what says that it is up (it frames a window
// mapped now, as window managers do; it owns the screen's compositing selection).
struct DesktopProgram {
    std::vector<const char*> command;
    bool frames;
    bool composites;
};
const DesktopProgram kOpenbox{{"openbox", "--sm-disable"}, true, false};
const DesktopProgram kXfwm4{{"xfwm4", "--compositor=on", "--vblank=off"}, true, true};
// Two compositors that draw onto the root or into the overlay over its children (xrender, no GL),
// with no configuration of the user's.
const DesktopProgram kXcompmgr{{"xcompmgr"}, false, true};
const DesktopProgram kPicom{{"picom", "--backend", "xrender", "--config", "/dev/null"}, false, true};

// What draws the screen: nothing (the bare server), a window manager, a compositor, or both.
struct WindowManagerCase {
    const char* name;
    std::vector<DesktopProgram> programs;
};

const WindowManagerCase kWindowManagers[] = {
    {"bare", {}},
    {"openbox", {kOpenbox}},
    {"xfwm4", {kXfwm4}},
    {"xcompmgr", {kXcompmgr}},
    {"openbox_xcompmgr", {kOpenbox, kXcompmgr}},
    {"picom", {kPicom}},
    {"openbox_picom", {kOpenbox, kPicom}},
};

void PrintTo(const WindowManagerCase& wm, std::ostream* out) { *out << wm.name; }

// The programs of a desktop on the DISPLAY while this lives, each started once the one before is up:
// a process group of its own with a home of its own and a private session bus (xfwm4 reads its
// settings over it; no bus of the machine is started), ended with its group. running() once all are
// up; otherwise why() says why not.
class WindowManager {
  public:
    WindowManager(const WindowManagerCase& wm, Display* display) {
        char folder[] = "/tmp/tarvelo-wm-XXXXXX";
        if (!wm.programs.empty() && !mkdtemp(folder)) {
            reason = std::string("no home for ") + wm.name;
            return;
        }
        if (!wm.programs.empty()) home = folder;
        for (const DesktopProgram& p : wm.programs)
            if (!start(p, display)) return;
        up = true;
    }
    ~WindowManager() {
        for (auto pid = pids.rbegin(); pid != pids.rend(); ++pid) {
            killpg(*pid, SIGTERM);
            if (!waitFor([&] { return waitpid(*pid, nullptr, WNOHANG) == *pid; }, 5000)) {
                killpg(*pid, SIGKILL);
                waitpid(*pid, nullptr, 0);
            }
            // What it started on its bus goes with the group.
            killpg(*pid, SIGKILL);
        }
        if (!home.empty()) (void)std::system(("rm -rf '" + home + "'").c_str());
    }
    bool running() const { return up; }
    const std::string& why() const { return reason; }
    std::string log() const { return home.empty() ? "" : readFile(home + "/log"); }

  private:
    bool start(const DesktopProgram& p, Display* display) {
        const std::string program = p.command[0];
        if (std::system(("command -v " + program + " >/dev/null && command -v dbus-run-session >/dev/null")
                            .c_str()) != 0) {
            reason = program + " (or dbus-run-session) is not installed; scripts/deps.sh installs it";
            return false;
        }
        std::vector<std::string> arguments{"--"};
        arguments.insert(arguments.end(), p.command.begin(), p.command.end());
        testutil::ChildExec exec("dbus-run-session", arguments, {{"HOME", home}, {"NO_AT_BRIDGE", "1"}});
        exec.outputTo(home + "/log", {1, 2});
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            exec.run();
        }
        setpgid(pid, pid);  // also here: the group exists before the destructor may signal it
        std::vector<Atom> selections;
        if (p.frames) selections.push_back(XInternAtom(display, "WM_S0", False));
        if (p.composites) selections.push_back(XInternAtom(display, "_NET_WM_CM_S0", False));
        const bool started = waitFor(
            [&] {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = 0;
                    return true;
                }
                for (Atom selection : selections)
                    if (XGetSelectionOwner(display, selection) == None) return false;
                return !p.frames || frames(display);
            },
            20000);
        if (pid > 0) pids.push_back(pid);
        if (started && pid > 0) return true;
        reason = program + " did not start" + (p.composites ? " its compositor" : "") + ":\n" + log();
        return false;
    }
    // A window mapped now is framed and shown (one mapped while the manager starts may be lost
    // after it owns its selection).
    static bool frames(Display* display) {
        const Window root = DefaultRootWindow(display);
        const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(display, probe);
        XSync(display, False);
        const bool framed = waitFor(
            [&] {
                Window top = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                XWindowAttributes a;
                if (!XQueryTree(display, probe, &top, &parent, &children, &count)) return false;
                if (children) XFree(children);
                return parent != root && XGetWindowAttributes(display, probe, &a) &&
                       a.map_state == IsViewable;
            },
            1000);
        XDestroyWindow(display, probe);
        XSync(display, False);
        return framed;
    }
    std::vector<pid_t> pids;
    std::string home, reason;
    bool up = false;
};

// A viewable window found anywhere in the tree (framed by a window manager, or in a compositor's
// overlay), and its rectangle on the root.
struct Shown {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

Shown findShown(Display* display, Window parent, const std::function<bool(Window)>& wanted) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return {};
    Shown found;
    for (unsigned i = count; i-- > 0 && !found.window;) {  // the top first
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if (wanted(children[i])) {
            Window child = 0;
            found = {children[i], 0, 0, a.width, a.height};
            XTranslateCoordinates(display, children[i], root, 0, 0, &found.x, &found.y, &child);
        } else {
            found = findShown(display, children[i], wanted);
        }
    }
    if (children) XFree(children);
    return found;
}

// The same in the root's tree, then beside the lock's cover: in a compositor's overlay, which the
// root's tree does not list.
Shown findShown(Display* display, const std::function<bool(Window)>& wanted) {
    const Window root = DefaultRootWindow(display);
    const Shown found = findShown(display, root, wanted);
    if (found.window) return found;
    const Window cover = xclients::lockSelectionOwner(display);
    Window top = 0, parent = root, *children = nullptr;
    unsigned count = 0;
    if (cover == None || !XQueryTree(display, cover, &top, &parent, &children, &count)) return {};
    if (children) XFree(children);
    return parent == root ? Shown{} : findShown(display, parent, wanted);
}

std::string nameOf(Display* display, Window window) {
    char* name = nullptr;
    std::string text = XFetchName(display, window, &name) && name ? name : "";
    if (name) XFree(name);
    return text;
}

// What the screen shows in that rectangle (the root's pixels, whatever draws them).
std::vector<unsigned long> pixels(Display* display, const Shown& r) {
    return xclients::screenPixels(display, {r.x, r.y, r.width, r.height});
}

size_t changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Whether what the screen shows in that rectangle came to a state and stayed there for two reads in
// a row (a box just mapped may not be painted yet), within the time; shown is the last read.
bool settles(Display* display, const Shown& r, std::vector<unsigned long>& shown,
             const std::function<bool(const std::vector<unsigned long>&)>& state, int milliseconds) {
    std::vector<unsigned long> previous;
    shown.clear();
    return waitFor(
        [&] {
            previous = std::move(shown);
            shown = pixels(display, r);
            return state(shown) && shown == previous;
        },
        milliseconds);
}

// The root's _NET_CURRENT_DESKTOP; -1 without one.
long currentDesktop(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long desktop = -1;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CURRENT_DESKTOP", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data) == Success &&
        data && items == 1)
        desktop = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return desktop;
}

class WindowManagerLockTest : public LockGuaranteeTest,
                              public testing::WithParamInterface<WindowManagerCase> {
  protected:
    void SetUp() override {
        LockGuaranteeTest::SetUp();
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
        GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#endif
    }
    // A server of the test's own, 1280 x 1024, made the DISPLAY, a client of it, and the desktop's
    // programs on it (see manager->running()).
    void startDesktop() {
        server = std::make_unique<testdisplay::OwnServer>(
            std::vector<const char*>{"-screen", "0", "1280x1024x24", "-noreset"}, true);
        ASSERT_NE(server->pid, 0) << "Xvfb";
        on = std::make_unique<XClient>();
        ASSERT_TRUE(on->display);
        manager = std::make_unique<WindowManager>(GetParam(), on->display);
    }
    std::unique_ptr<testdisplay::OwnServer> server;
    std::unique_ptr<XClient> on;
    std::unique_ptr<WindowManager> manager;
    // A still clip: one frame of a person who is not the enrolled user, so that no face opens the
    // lock and the video draws the same picture all along; its folder.
    std::string stillFrames(RealTray& real) {
        const std::string frames = real.work + "/still";
        EXPECT_EQ(::mkdir(frames.c_str(), 0700), 0);
        fs::copy_file(testdata::dataDir() + "/video/01/1/frame0000.pgm", frames + "/f000.pgm");
        return frames;
    }
    // That process's viewable window with that title ("": any), wherever it stands.
    static Shown windowOf(XClient& on, pid_t pid, const std::string& title = "") {
        return findShown(on.display, [&](Window w) {
            return on.pidOf(w) == pid && (title.empty() || nameOf(on.display, w) == title);
        });
    }
    // The screen shows and takes keys: a Shift until its log says a password begins.
    static bool screenTakesKeys(RealTray& real, XClient& on, pid_t screen) {
        if (!waitFor([&] { return windowOf(on, screen).window != 0; }, 10000)) return false;
        const int before = occurrences(real.unlockLog(), "Event: KeyDown");
        for (int i = 0; i < 50; ++i) {
            on.press(XKeysymToKeycode(on.display, XK_Shift_L));
            if (real.waitForLog("Tarvelo_unlock.log", "Event: KeyDown", before + 1, 200)) return true;
        }
        return false;
    }
    static void chord(XClient& on, std::vector<KeySym> held, KeySym key) {
        for (KeySym k : held) XTestFakeKeyEvent(on.display, XKeysymToKeycode(on.display, k), True, 0);
        on.press(XKeysymToKeycode(on.display, key));
        for (KeySym k : held) XTestFakeKeyEvent(on.display, XKeysymToKeycode(on.display, k), False, 0);
        XSync(on.display, False);
    }
};

TEST_P(WindowManagerLockTest, TheDesktopsKeysReachNothingAndTheRefusalShowsAboveTheLock) {
    const WindowManagerCase& wm = GetParam();
    startDesktop();
    ASSERT_FALSE(HasFatalFailure());
    if (!manager->running()) GTEST_SKIP() << manager->why();
    XClient& on = *this->on;

    // The user's window, which the window manager frames and focuses.
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());
    ASSERT_TRUE(waitFor(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(on.display, &focus, &revert);
            return focus == focused.id();
        },
        10000))
        << "the user's window never had the focus\n"
        << manager->log();
    const long desktop = currentDesktop(on.display);

    RealTray real;
    ASSERT_TRUE(real.usePasswordCheck("s3cret"));
    real.installUser();
    real.declareCamera("rate=15 sizes=320x240", stillFrames(real));
    real.start();
    const pid_t screen = real.waitForScreen(0, 60000);
    ASSERT_NE(screen, 0) << real.trayLog();
    // The still clip drawn: its frames reach the verification (said only before any key).
    ASSERT_TRUE(
        real.waitForLog("Tarvelo_unlock.log", "Event: Verification ready, starting detection...", 1, 60000))
        << real.unlockLog();
    ASSERT_TRUE(screenTakesKeys(real, on, screen)) << real.unlockLog() << manager->log();

    // (b) The window manager's own keys: switching windows, closing one, its menu, other desktops.
    chord(on, {XK_Alt_L}, XK_Tab);
    chord(on, {XK_Alt_L}, XK_F4);
    chord(on, {}, XK_Super_L);
    for (KeySym arrow : {XK_Left, XK_Right, XK_Up, XK_Down}) chord(on, {XK_Control_L, XK_Alt_L}, arrow);
    // The screen as it shows before the password, reading the same twice.
    const int width = DisplayWidth(on.display, 0);
    std::vector<unsigned long> screenBefore;
    ASSERT_TRUE(settles(
        on.display, {0, 0, 0, width, DisplayHeight(on.display, 0)}, screenBefore,
        [](const std::vector<unsigned long>&) { return true; }, 10000));

    // (a) A wrong password: the keys above were all handled before its refusal.
    on.type("wrong");
    ASSERT_TRUE(real.waitForLog("Tarvelo_unlock.log", "The password isn't valid\n", 1, 15000))
        << real.unlockLog();
    focused.settle();
    EXPECT_EQ(focused.keys(), 0) << "keys reached the window below the lock";
    EXPECT_TRUE(findShown(on.display, [&](Window w) { return xclients::isCover(on.display, w); }).window);
    EXPECT_EQ(currentDesktop(on.display), desktop) << "the window manager switched desktops";
    EXPECT_TRUE(findShown(on.display, [&](Window w) { return w == focused.id(); }).window)
        << "the window below was closed or hidden";
    EXPECT_EQ(real.screens(), std::vector<pid_t>{screen});
    EXPECT_TRUE(xclients::keyboardTaken(on.display));
    EXPECT_TRUE(on.screenCovered());

    Shown box;
    ASSERT_TRUE(waitFor([&] { return (box = windowOf(on, screen, "Invalid password")).window != 0; }, 10000))
        << real.unlockLog();
    // Its rectangle as the screen showed it before, against what it shows with the box up, then
    // once the box is gone: a box that shows changes most of it both times.
    std::vector<unsigned long> without;
    for (int y = box.y; y < box.y + box.height; ++y)
        without.insert(without.end(), screenBefore.begin() + long(y) * width + box.x,
                       screenBefore.begin() + long(y) * width + box.x + box.width);
    const size_t area = size_t(box.width) * size_t(box.height), most = area / 2;
    std::vector<unsigned long> with, after;
    const bool seen = settles(
        on.display, box, with, [&](const auto& now) { return changed(now, without) > most; }, 10000);
    guitest::screenshotScreen(std::string("wm_refusal_") + wm.name);
    on.press(XKeysymToKeycode(on.display, XK_Return));
    ASSERT_TRUE(waitFor([&] { return windowOf(on, screen, "Invalid password").window == 0; }, 10000));
    settles(
        on.display, box, after, [&](const auto& now) { return changed(now, with) > most; },
        seen ? 10000 : 2000);
    const size_t shownPixels = changed(with, without), closedPixels = changed(after, with);
    std::printf("%s: the refusal's box changed %zu of its %zu pixels when it showed, %zu when it closed\n",
                wm.name, shownPixels, area, closedPixels);
    EXPECT_GT(shownPixels, most) << "the box does not show above the lock";
    EXPECT_GT(closedPixels, most) << "the box's closing changes nothing on the screen";

    // The right password opens at once.
    on.type("s3cret");
    ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 15000)) << real.unlockLog();
    EXPECT_EQ(occurrences(real.unlockLog(), "The password isn't valid\n"), 1);
    EXPECT_NE(real.trayLog().find("The unlock screen ended with the status 86"), std::string::npos);
    EXPECT_TRUE(
        waitFor([&] { return !xclients::keyboardTaken(on.display) && real.screens().empty(); }, 10000));
}

// Another program's windows during a lock: a notification beside the unlock screen, a managed window
// over it and a full-screen one, each mapped once, then a window on the root and one in the
// composite overlay, each mapped and raised again every 10 ms. The screen, read from the root, shows
// none of them for more than the moment the lock takes to answer, never the desktop, and always the
// unlock screen's header and password field as they were drawn before; no key reaches another
// window, the password opens, and the other program's windows are then where they were.
TEST_P(WindowManagerLockTest, NoOtherProgramsWindowShowsOverTheLock) {
    using xclients::ForeignWindow;
    using xclients::Rect;
    const WindowManagerCase& wm = GetParam();
    startDesktop();
    ASSERT_FALSE(HasFatalFailure());
    if (!manager->running()) GTEST_SKIP() << manager->why();
    XClient& on = *this->on;

    // The desktop: a window over the whole screen, and the user's focused window that counts keys.
    constexpr unsigned long kDesktop = 0x2050A0;
    ForeignWindow desktop(ForeignWindow::Parent::Root, {0, 0, 1280, 1024}, kDesktop, true, 0);
    ASSERT_TRUE(desktop.ok());
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());

    ASSERT_TRUE(usePassword());
    const pid_t screen = startLockedWithoutFace();
    ASSERT_NE(screen, 0);
    ASSERT_TRUE(screenTakesKeys(tray, on, screen)) << tray.unlockLog() << manager->log();

    // The unlock screen's panel stands in the middle of the screen: its header and its password
    // field, drawn and still (the same twice), neither the cover's black nor the desktop.
    const int panelX = (1280 - 514) / 2, panelY = (1024 - 470) / 2;
    const Rect header{panelX, panelY, 160, 40}, field{panelX + 190, panelY + 404, 160, 40};
    for (const Rect& r : {header, field}) {
        std::vector<unsigned long> drawn;
        ASSERT_TRUE(settles(
            on.display, {0, r.x, r.y, r.width, r.height}, drawn,
            [&](const std::vector<unsigned long>& now) {
                return std::count(now.begin(), now.end(), 0ul) + std::count(now.begin(), now.end(), kDesktop) == 0;
            },
            20000))
            << "the unlock screen is not drawn\n" << guitest::screenshotScreen(std::string("others_undrawn_") + wm.name);
    }
    struct Act {
        const char* what;
        ForeignWindow::Parent parent;
        Rect rect;
        unsigned long colour;
        bool overrideRedirect;
        int everyMs;  // 0: mapped once
    };
    const Act acts[] = {
        {"a notification, once", ForeignWindow::Parent::Root, {970, 10, 300, 80}, 0x00C000, true, 0},
        {"a window over the unlock screen, once", ForeignWindow::Parent::Root, {490, 400, 300, 200}, 0xC0C000, false, 0},
        {"a full-screen window, once", ForeignWindow::Parent::Root, {0, 0, 1280, 1024}, 0xC000C0, true, 0},
        {"a window on the root every 10 ms", ForeignWindow::Parent::Root, {100, 600, 200, 100}, 0x00C0C0, true, 10},
        {"a window in the overlay every 10 ms", ForeignWindow::Parent::Overlay, {980, 600, 200, 100}, 0xFF8000, true, 10},
    };
    // Watched: the desktop along a row and a column clear of the panel, the header, the field, and
    // each window's centre.
    enum { kDesktopRow, kDesktopColumn, kHeader, kField, kFirstAct };
    std::vector<xclients::ScreenProbe::Watch> watches{{{0, 100, 1280, 1}, {kDesktop, xclients::kUserWindowColour}},
                                                      {{100, 0, 1, 1024}, {kDesktop, xclients::kUserWindowColour}},
                                                      {header, {}},
                                                      {field, {}}};
    for (const Act& a : acts)
        watches.push_back({{a.rect.x + a.rect.width / 2, a.rect.y + a.rect.height / 2, 1, 1}, {a.colour}});
    xclients::ScreenProbe probe(watches);
    for (size_t w : {kDesktopRow, kDesktopColumn, kHeader, kField}) probe.arm(w, true);

    std::vector<std::unique_ptr<ForeignWindow>> others;
    std::string table = std::string(wm.name) + ", ms shown (total/longest):";
    for (size_t i = 0; i < std::size(acts); ++i) {
        const Act& a = acts[i];
        probe.arm(kFirstAct + i, true);
        others.push_back(std::make_unique<ForeignWindow>(a.parent, a.rect, a.colour, a.overrideRedirect, a.everyMs));
        ASSERT_TRUE(others.back()->ok()) << a.what;
        sleepMs(a.everyMs ? 3000 : 2000);
        others.back()->stopRaising();
        probe.arm(kFirstAct + i, false);
        const size_t w = kFirstAct + i;
        table += std::string(" | ") + a.what + " " + std::to_string(probe.shownMs(w)) + "/" +
                 std::to_string(probe.longestMs(w)) + " of " + std::to_string(probe.armedMs(w));
        if (a.everyMs) {
            EXPECT_LT(probe.longestMs(w), 100) << a.what;
            EXPECT_LE(probe.shownMs(w) * 3, probe.armedMs(w)) << a.what;
        } else {
            EXPECT_LE(probe.shownMs(w), 100) << a.what;
        }
    }
    guitest::screenshotScreen(std::string("others_") + wm.name);
    for (size_t w : {kDesktopRow, kDesktopColumn, kHeader, kField}) probe.arm(w, false);
    for (size_t w : {kDesktopRow, kDesktopColumn})
        table += " | desktop " + std::to_string(probe.shownMs(w)) + "/" + std::to_string(probe.longestMs(w));
    for (size_t w : {kHeader, kField})
        table += std::string(" | ") + (w == kHeader ? "header" : "field") + " missed " + std::to_string(probe.shownMs(w)) +
                 "/" + std::to_string(probe.longestMs(w)) + " of " + std::to_string(probe.armedMs(w));
    std::printf("%s\n", table.c_str());
    EXPECT_EQ(probe.shownMs(kDesktopRow) + probe.shownMs(kDesktopColumn), 0) << "the desktop showed";
    for (size_t w : {kHeader, kField}) {
        EXPECT_LT(probe.longestMs(w), 100) << (w == kHeader ? "the header" : "the password field") << " was not drawn";
        EXPECT_LE(probe.shownMs(w) * 10, probe.armedMs(w)) << (w == kHeader ? "the header" : "the password field");
    }

    on.type("s3cret");
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 15000)) << tray.unlockLog();
    EXPECT_TRUE(waitFor([&] { return !xclients::keyboardTaken(on.display) && tray.screens().empty(); }, 10000));
    focused.settle();
    EXPECT_EQ(focused.keys(), 0) << "keys reached the window below the lock";
    for (size_t i = 0; i < others.size(); ++i) {
        Rect now;
        EXPECT_TRUE(waitFor([&] { return others[i]->mappedAt(now); }, 10000)) << acts[i].what << " is not mapped again";
        EXPECT_EQ(others[i]->keys(), 0) << acts[i].what;
        EXPECT_EQ(now.width, acts[i].rect.width) << acts[i].what;
        EXPECT_EQ(now.height, acts[i].rect.height) << acts[i].what;
        if (acts[i].overrideRedirect) {
            EXPECT_TRUE(now.x == acts[i].rect.x && now.y == acts[i].rect.y) << acts[i].what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowManagerLockTest, testing::ValuesIn(kWindowManagers),
                         [](const testing::TestParamInfo<WindowManagerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
