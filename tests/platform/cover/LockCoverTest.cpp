// The lock desktop's cover against a private Xvfb: it holds the keyboard and the pointer for as
// long as it is up, whichever windows show above it; the keys go to the current key pipe and
// nowhere else; a keyboard that another client holds is said, and taken as soon as it is free.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_exec.h"
#include "platform/cover/LockCover.h"
#include "private_display.h"
#include "x_input_clients.h"

#include <X11/extensions/shape.h>

namespace {

template <class F>
bool eventually(F condition, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

constexpr const char* kHolderVariable = "TARVELO_TEST_COVER_HOLDER";

// The lock's secret that the test's covers and its holders share, as the lock's programs do.
lockcover::Secret testSecret() {
    lockcover::Secret secret;
    for (size_t i = 0; i < lockcover::kSecretBytes; ++i) secret.bytes[i] = uint8_t(i * 37 + 11);
    return secret;
}
bool isThisProgram(int pid) { return lockcover::runsProgram(pid, "/proc/self/exe"); }

// The cover holder's run of this program (CoverHolder), before main. A holder never superseded
// gives up after a minute, past any wait of the test.
const bool g_holderRun = [] {
    const char* fd = std::getenv(kHolderVariable);
    if (!fd) return false;
    const int said = std::atoi(fd);
    // The test's own cover (this program) takes the lock over from it.
    lockcover::setSecret(testSecret());
    lockcover::setSuccessors(isThisProgram);
    lockcover::setPeers(isThisProgram);
    if (!lockcover::show([](int) { return false; })) ::_exit(1);
    (void)!::write(said, "u", 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!lockcover::superseded()) {
        if (std::chrono::steady_clock::now() > end) ::_exit(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lockcover::hide();
    (void)!::write(said, "s", 1);
    ::_exit(0);
}();

// A process of its own (this program again, started afresh: no thread of the test's) that puts a
// cover up, says 'u' on its pipe, and then 's' once another cover has taken the lock over, hiding
// its own. It is ended (killed if asked), reaped and its pipe closed by end(), at the latest when it
// goes, however the test ended; it dies with the test program too.
class CoverHolder {
  public:
    CoverHolder() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const testutil::ChildExec exec("/proc/self/exe", {}, {{kHolderVariable, std::to_string(fds[1])}});
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[0]);
            exec.run();
        }
        ::close(fds[1]);
        said = fds[0];
        pid = child > 0 ? child : 0;
    }
    ~CoverHolder() { end(true); }
    CoverHolder(const CoverHolder&) = delete;
    CoverHolder& operator=(const CoverHolder&) = delete;

    // What it says next within the time; 0 for nothing.
    char next(int milliseconds = 10000) {
        pollfd p{said, POLLIN, 0};
        char c = 0;
        if (said < 0 || ::poll(&p, 1, milliseconds) <= 0 || ::read(said, &c, 1) != 1) return 0;
        return c;
    }
    // Waits for its end, killing it first when asked.
    void end(bool kill) {
        if (pid > 0) {
            if (kill) ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
        if (said >= 0) ::close(said);
        said = -1;
    }

    pid_t pid = 0;  // 0 when it could not start

  private:
    int said = -1;
};

class LockCoverTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_PRIVATE_DISPLAY();
        lockcover::setSecret(testSecret());
        lockcover::setPeers(isThisProgram);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        lockcover::setLog([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(linesLock);
            lines.push_back(line);
        });
    }
    void TearDown() override {
        lockcover::hide();
        lockcover::setSuccessors(nullptr);
        lockcover::setPeers(nullptr);
        lockcover::closeKeyPipe();
        lockcover::setLog(nullptr);
        if (display) {
            xclients::clearLeftCovers(display);  // what a test's dead holders left
            XCloseDisplay(display);
        }
    }
    int coversMapped() { return xclients::coversMapped(display); }
    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> guard(linesLock);
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    bool keyboardTaken() { return xclients::keyboardTaken(display); }
    bool pointerTaken() {
        const int status = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask,
                                        GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        XUngrabPointer(display, CurrentTime);
        XSync(display, False);
        return status == AlreadyGrabbed;
    }
    void press(KeySym keysym) {
        const KeyCode key = XKeysymToKeycode(display, keysym);
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XSync(display, False);
    }
    // The records that arrive on the pipe within the time, up to count.
    static std::vector<lockcover::KeyRecord> records(int fd, size_t count, int milliseconds) {
        std::vector<lockcover::KeyRecord> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            lockcover::KeyRecord r;
            if (::read(fd, &r, sizeof r) != ssize_t(sizeof r)) break;
            got.push_back(r);
        }
        return got;
    }

    Display* display = nullptr;
    std::mutex linesLock;
    std::vector<std::string> lines;
};

// From the moment show returns to hide, a focused window that takes the focus back never gets a key,
// and only the screen's pipe does; between two pipes the keys go nowhere.
TEST_F(LockCoverTest, TheCoverHoldsTheInputAndPassesKeysOnlyToThePipe) {
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());
    press(XK_a);
    ASSERT_TRUE(eventually([&] { return focused.keys() == 1; }))
        << "the window has the keyboard before the lock";

    ASSERT_TRUE(lockcover::show([](int) { return false; }));
    EXPECT_TRUE(keyboardTaken());
    EXPECT_TRUE(pointerTaken());
    focused.reset();
    const int read = lockcover::openKeyPipe();
    ASSERT_GE(read, 0);
    press(XK_b);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), True, 0);
    press(XK_c);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, 0);
    XSync(display, False);
    const std::vector<lockcover::KeyRecord> got = records(read, 3, 10000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].keycode, XKeysymToKeycode(display, XK_b));
    EXPECT_EQ(got[0].state & ShiftMask, 0);
    EXPECT_EQ(got[2].keycode, XKeysymToKeycode(display, XK_c));
    EXPECT_EQ(got[2].state & ShiftMask, ShiftMask) << "the state travels with the key";

    lockcover::closeKeyPipe();
    char end;
    EXPECT_EQ(::read(read, &end, 1), 0) << "the screen sees its pipe end";
    ::close(read);
    for (int i = 0; i < 20; ++i) press(XK_d);
    focused.settle();
    EXPECT_EQ(focused.keys(), 0);
    EXPECT_FALSE(lockcover::keyboardWasHeldElsewhere());

    // A screen gone before its pipe is closed: the key written to it costs the cover nothing.
    const int gone = lockcover::openKeyPipe();
    ASSERT_GE(gone, 0);
    ::close(gone);
    press(XK_d);
    focused.settle();
    EXPECT_EQ(focused.keys(), 0);
    EXPECT_TRUE(keyboardTaken());
    lockcover::closeKeyPipe();

    lockcover::hide();
    EXPECT_FALSE(keyboardTaken());
    EXPECT_TRUE(eventually([&] {
        press(XK_e);
        return focused.keys() > 0;
    })) << "the keyboard is back after the lock";
}

// A client that holds the keyboard: a menu lets go when the cover takes the focus, silently; one
// that holds on is said (log, and the cover's note for the tray), and the cover takes the keyboard
// as soon as it lets go.
TEST_F(LockCoverTest, AKeyboardHeldByAnotherClientIsTakenBackOrSaid) {
    struct Case {
        const char* what;
        bool menu;
    };
    for (const Case& c : {Case{"menu", true}, Case{"holder", false}}) {
        xclients::KeyCounter focused(false);
        xclients::KeyboardHolder holder(c.menu);
        ASSERT_TRUE(holder.holds()) << c.what;
        ASSERT_TRUE(lockcover::show([](int) { return false; })) << c.what;
        if (c.menu) {
            EXPECT_TRUE(eventually([&] { return !holder.holds(); })) << "the focus moved, the menu closed";
        } else {
            EXPECT_TRUE(eventually([&] {
                return logged("ERROR: Another program holds the keyboard, the lock cannot take it");
            })) << c.what;
            EXPECT_TRUE(lockcover::keyboardWasHeldElsewhere());
            EXPECT_TRUE(holder.holds());
            holder.release();
        }
        EXPECT_TRUE(eventually([&] { return keyboardTaken() && !holder.holds(); })) << c.what;
        if (!c.menu) {
            EXPECT_TRUE(eventually([&] { return logged("The lock holds the keyboard again"); }));
        }
        holder.reset();
        for (int i = 0; i < 20; ++i) press(XK_x);
        holder.settle();
        focused.settle();
        EXPECT_EQ(holder.keys(), 0) << c.what;
        EXPECT_EQ(focused.keys(), 0) << c.what;
        EXPECT_EQ(lockcover::keyboardWasHeldElsewhere(), !c.menu) << c.what;
        lockcover::hide();
        std::lock_guard<std::mutex> guard(linesLock);
        lines.clear();
    }
}

// A client that holds the pointer when the cover comes up, for 3 s: said past 2 s, told as the
// pointer's (not the keyboard's), and the cover takes the pointer as soon as it lets go.
TEST_F(LockCoverTest, APointerHeldByAnotherClientIsSaidAndTold) {
    xclients::KeyboardPoller holder(3000, false, true);
    ASSERT_TRUE(eventually([&] { return holder.held(); }));
    ASSERT_TRUE(lockcover::show([](int) { return false; }));
    EXPECT_TRUE(eventually([&] { return logged("ERROR: Another program holds the pointer, the lock cannot take it"); }));
    EXPECT_TRUE(eventually([&] { return holder.letGo(); }));
    EXPECT_TRUE(eventually([&] { return pointerTaken(); }));
    EXPECT_TRUE(eventually([&] { return logged("The lock holds the pointer again"); }));
    EXPECT_TRUE(lockcover::pointerWasHeldElsewhere());
    EXPECT_FALSE(lockcover::keyboardWasHeldElsewhere());
}

// Another client holds the keyboard and the pointer when the cover comes up: a key held down for a
// moment, a menu that closes when the focus moves, a viewer that holds on. The cover shows only once
// it holds both (a window under the pointer sees the other grab end, then the cover's begin, then the
// map), or past its wait, all the same, and says so.
TEST_F(LockCoverTest, TheCoverShowsOnlyOnceItHoldsTheInputOrPastItsWait) {
    const char* held = "ERROR: Another program holds the keyboard, the lock cannot take it";
    struct Case {
        const char* what;
        bool menu;
        int holdMs;  // 0: until released
    };
    for (const Case& c : {Case{"a key held for 300 ms", false, 300}, Case{"a menu", true, 0},
                          Case{"a viewer that holds on", false, 0}}) {
        SCOPED_TRACE(c.what);
        const xclients::Place below{0, 300, 300};
        xclients::KeyCounter focused(false, below);
        XTestFakeMotionEvent(display, 0, below.x + 50, below.y + 50, 0);
        XSync(display, False);
        xclients::KeyboardHolder holder(c.menu, c.holdMs, !c.menu);
        ASSERT_TRUE(holder.holds());
        focused.settle();
        const size_t from = focused.journal().size();
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(lockcover::show([](int) { return false; }));
        const long long tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_EQ(coversMapped(), 1);
        if (c.holdMs || c.menu) {
            EXPECT_FALSE(holder.holds()) << "shown before the other grab ended";
            EXPECT_TRUE(keyboardTaken());
            EXPECT_TRUE(pointerTaken());
            EXPECT_FALSE(logged(held));
        } else {
            std::printf("held for good: the cover showed %lld ms after it was asked to\n", tookMs);
            EXPECT_TRUE(holder.holds());
            EXPECT_TRUE(eventually([&] { return logged(held); }));
            holder.release();
            EXPECT_TRUE(eventually([&] { return keyboardTaken() && pointerTaken(); }));
        }
        focused.settle();
        const std::string journal = focused.journal().substr(from);
        if (c.holdMs) {
            using K = xclients::KeyCounter;
            const size_t map = journal.find(K::kCoverMapped), ended = journal.find(K::kPointerGrabEnded);
            EXPECT_LT(ended, map) << journal;
            EXPECT_LT(journal.find(K::kPointerGrabBegan, ended), map) << journal;
        }
        lockcover::hide();
        std::lock_guard<std::mutex> guard(linesLock);
        lines.clear();
    }
}

// Covers put up and taken down twenty times while keys come as fast as the server takes them: the
// grabs come before the first pixel, so a window that takes the focus back gets keys between the
// locks and not one while a cover is mapped. The keeper and a tray without its keeper both put the
// cover up this way.
TEST_F(LockCoverTest, NoKeyReachesAWindowOnceACoverIsMapped) {
    xclients::KeyCounter focused(true);
    xclients::KeyFlood flood(XK_Shift_L);
    ASSERT_TRUE(focused.ok() && flood.ok());
    for (int start = 0; start < 20; ++start) {
        const int before = focused.keys();
        ASSERT_TRUE(eventually([&] { return focused.keys() > before; })) << "the keys reach the window between locks";
        ASSERT_TRUE(lockcover::show([](int) { return false; }));
        lockcover::hide();
    }
    flood.end();
    focused.settle();
    EXPECT_EQ(focused.keysUnderCover(), 0) << "of " << flood.typed() << " keys typed";
}

// The process that holds a cover dies: its cover stays mapped with the focus (no key or click
// reaches the window below, which takes the focus back only from the root) until the next cover is
// up, which removes it. A live cover is taken over: it lets its grabs go to the new one, which holds
// them, and no key goes astray on the way.
TEST_F(LockCoverTest, ACoverOutlivesItsProcessAndHandsOverToTheNext) {
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());
    {
        CoverHolder holder;
        ASSERT_NE(holder.pid, 0);
        ASSERT_EQ(holder.next(), 'u');
        holder.end(true);
    }
    EXPECT_TRUE(eventually([&] { return !keyboardTaken(); })) << "its grabs went with it";
    EXPECT_EQ(coversMapped(), 1) << "its cover did not";
    {
        xclients::ClickFlood clicks({{0, 100, 50}});
        for (int i = 0; i < 20; ++i) press(XK_x);
        EXPECT_TRUE(eventually([&] { return clicks.clicked() >= 20; }));
    }
    focused.settle();
    EXPECT_EQ(focused.keys(), 0);
    EXPECT_EQ(focused.clicks(), 0);

    // A cover of a live process holds the lock: one that would only take a dead one over does not
    // show; a new one takes it over.
    CoverHolder holder;
    ASSERT_NE(holder.pid, 0);
    ASSERT_EQ(holder.next(), 'u');
    EXPECT_EQ(coversMapped(), 1) << "the dead one's went when the next was up";
    // A holder this process would hand over to is one it does not take over from.
    lockcover::setSuccessors(isThisProgram);
    EXPECT_FALSE(lockcover::takeOver([](int) { return false; }));
    {
        xclients::KeyFlood flood(XK_Shift_L);
        ASSERT_TRUE(lockcover::show([](int) { return false; }));
        const char superseded = holder.next();
        EXPECT_EQ(superseded, 's');
        holder.end(superseded != 's');  // one that did not hear of the new cover would wait on
        EXPECT_TRUE(eventually([&] { return keyboardTaken() && pointerTaken(); }));
        EXPECT_EQ(coversMapped(), 1);
        // The old holder held what this one was refused, and said so in the lock's word.
        EXPECT_FALSE(lockcover::keyboardWasHeldElsewhere());
        EXPECT_FALSE(lockcover::pointerWasHeldElsewhere());
        const int read = lockcover::openKeyPipe();
        ASSERT_GE(read, 0);
        EXPECT_EQ(records(read, 1, 10000).size(), 1u) << "the keys come to the new cover";
        ::close(read);
        lockcover::closeKeyPipe();
    }
    focused.settle();
    EXPECT_EQ(focused.keys(), 0);
    lockcover::hide();
    EXPECT_EQ(coversMapped(), 0);
}

// The cover's selection taken by a client that may not take the lock over (here one of this very
// process, which no cover hands over to): held on to, or taken and let go at once, or taken while
// its window maps over everything and asks for the keyboard. The cover takes the selection back
// and says so once, keeps both grabs throughout, and its keys still go to its pipe alone.
TEST_F(LockCoverTest, AClientThatClaimsTheSelectionTakesNothing) {
    struct Case {
        const char* what;
        bool letGo, window;
    };
    const Atom selection = XInternAtom(display, "TARVELO_LOCK_COVER", False);
    for (const Case& c : {Case{"held", false, false}, Case{"let go at once", true, false},
                          Case{"with a window and a grab", false, true}}) {
        xclients::KeyCounter focused(true);
        ASSERT_TRUE(lockcover::show([](int) { return false; })) << c.what;
        const Window cover = xclients::lockSelectionOwner(display);
        ASSERT_NE(cover, None) << c.what;
        const int read = lockcover::openKeyPipe();
        ASSERT_GE(read, 0);
        Display* claimer = XOpenDisplay(nullptr);
        ASSERT_NE(claimer, nullptr);
        XSetWindowAttributes over{};
        over.override_redirect = True;
        const Window mine = XCreateWindow(claimer, DefaultRootWindow(claimer), 0, 0, 400, 300, 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWOverrideRedirect, &over);
        XSetSelectionOwner(claimer, selection, mine, CurrentTime);
        int grab = AlreadyGrabbed;
        if (c.window) {
            XMapRaised(claimer, mine);
            grab = XGrabKeyboard(claimer, DefaultRootWindow(claimer), False, GrabModeAsync, GrabModeAsync,
                                 CurrentTime);
        }
        XSync(claimer, False);
        if (c.letGo) {
            XCloseDisplay(claimer);
            claimer = nullptr;
        }
        EXPECT_NE(grab, GrabSuccess) << c.what << ": the cover kept the keyboard";
        EXPECT_TRUE(eventually([&] { return xclients::lockSelectionOwner(display) == cover; })) << c.what;
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> guard(linesLock);
            for (const std::string& l : lines)
                if (l.find("WARNING: The lock's cover was claimed by " +
                           (c.letGo ? std::string() : "process " + std::to_string(::getpid()))) == 0)
                    return true;
            return false;
        })) << c.what;
        EXPECT_TRUE(keyboardTaken() && pointerTaken()) << c.what;
        EXPECT_FALSE(lockcover::superseded()) << c.what;
        for (int i = 0; i < 5; ++i) press(XK_y);
        EXPECT_EQ(records(read, 5, 10000).size(), 5u) << c.what;
        focused.settle();
        EXPECT_EQ(focused.keys(), 0) << c.what;
        if (claimer) XCloseDisplay(claimer);
        ::close(read);
        lockcover::closeKeyPipe();
        lockcover::hide();
        EXPECT_EQ(coversMapped(), 0) << c.what;
        std::lock_guard<std::mutex> guard(linesLock);
        lines.clear();
    }
}

// What any other client may do to the cover's windows, under a key flood, with the user's window
// below read about every millisecond: the cover is mapped again, put back, made again (its
// connection killed: on a new one, over what the server kept of the old), kept above, whole again
// once shaped, opaque again (no compositor's opacity) and the overlay of a server without a
// compositor kept shut. No stretch of the user's window shows for
// 100 ms, none once the client ends; the cover holds the keyboard again and its keys go to the same
// pipe; the hold of a client that takes the keyboard in the gaps of many kills is said and told.
TEST_F(LockCoverTest, WhatAnotherClientDoesToTheCoverIsUndoneAtOnce) {
    enum class Act {
        UnmapOnce,
        UnmapEvery20Ms,
        ShrinkEvery20Ms,
        ShapeAndOpacityEvery20Ms,
        ReparentAwayAndEnd,
        Kill,
        KillEvery50MsTakingTheKeyboard,
        OverlayWindow
    };
    struct Case {
        const char* what;
        Act act;
    };
    constexpr unsigned long kOverlayColour = 0x00FF00;
    for (const Case& c : {Case{"unmapped once", Act::UnmapOnce}, Case{"unmapped every 20 ms", Act::UnmapEvery20Ms},
                          Case{"moved and sized to a pixel every 20 ms", Act::ShrinkEvery20Ms},
                          Case{"shaped to a pixel and made transparent every 20 ms", Act::ShapeAndOpacityEvery20Ms},
                          Case{"reparented into a window that goes", Act::ReparentAwayAndEnd},
                          Case{"its connection killed", Act::Kill},
                          Case{"killed every 50 ms, the keyboard taken in the gaps", Act::KillEvery50MsTakingTheKeyboard},
                          Case{"a window in the overlay mapped and raised every 10 ms", Act::OverlayWindow}}) {
        SCOPED_TRACE(c.what);
        xclients::KeyCounter focused(true);
        ASSERT_TRUE(focused.ok());
        const xclients::Place watched{0, xclients::kUserWindowWidth / 2, xclients::kUserWindowHeight / 2};
        xclients::PixelWatch desktop(watched), overlaid(watched, kOverlayColour);
        ASSERT_TRUE(lockcover::show([](int) { return false; }));
        const Window first = xclients::lockSelectionOwner(display);
        const Atom opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
        const int read = lockcover::openKeyPipe();
        ASSERT_GE(read, 0);
        desktop.arm(true);
        overlaid.arm(true);
        int keysToAnother = 0;
        {
            xclients::KeyFlood flood(XK_Shift_L);
            switch (c.act) {
                case Act::UnmapOnce:
                case Act::UnmapEvery20Ms: {
                    xclients::Unmapper unmapper(focused.id(), c.act == Act::UnmapOnce ? 0 : 20, 3000);
                    ASSERT_TRUE(eventually([&] { return unmapper.done(); }));
                    EXPECT_GT(unmapper.unmapped(), 0);
                    break;
                }
                case Act::ShrinkEvery20Ms:
                    for (int i = 0; i < 100; ++i) {
                        XMoveResizeWindow(display, first, 300, 300, 1, 1);
                        XSync(display, False);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    break;
                case Act::ShapeAndOpacityEvery20Ms: {
                    XRectangle pixel{0, 0, 1, 1};
                    const unsigned long transparent = 0;
                    for (int i = 0; i < 100; ++i) {
                        XShapeCombineRectangles(display, first, ShapeBounding, 0, 0, &pixel, 1, ShapeSet, Unsorted);
                        XChangeProperty(display, first, opacity, XA_CARDINAL, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&transparent), 1);
                        XSync(display, False);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    EXPECT_TRUE(eventually([&] {
                        int bounded = 0, clipped = 0, x = 0, y = 0, cx = 0, cy = 0;
                        unsigned w = 0, h = 0, cw = 0, ch = 0;
                        XShapeQueryExtents(display, first, &bounded, &x, &y, &w, &h, &clipped, &cx, &cy, &cw, &ch);
                        Atom type = None;
                        int format = 0;
                        unsigned long items = 0, after = 0;
                        unsigned char* data = nullptr;
                        XGetWindowProperty(display, first, opacity, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                           &after, &data);
                        if (data) XFree(data);
                        return type == None && x == 0 && y == 0 && int(w) == DisplayWidth(display, 0) &&
                               int(h) == DisplayHeight(display, 0);
                    })) << "whole and opaque again";
                    break;
                }
                case Act::ReparentAwayAndEnd:
                    ASSERT_TRUE(xclients::reparentTheCoverAwayAndEnd());
                    break;
                case Act::Kill:
                    XKillClient(display, first);
                    XSync(display, False);
                    break;
                case Act::KillEvery50MsTakingTheKeyboard: {
                    xclients::CoverKiller killer(50, 3000);
                    ASSERT_TRUE(eventually([&] { return killer.done(); }));
                    killer.settle();
                    keysToAnother = killer.keys();
                    std::printf("%d kills, %d grabs in the gaps, %d of %d keys reached the killer\n", killer.kills(),
                                killer.grabs(), keysToAnother, flood.typed());
                    break;
                }
                case Act::OverlayWindow: {
                    xclients::ForeignWindow shown(xclients::ForeignWindow::Parent::Overlay,
                                                  {watched.x, watched.y, xclients::kUserWindowWidth,
                                                   xclients::kUserWindowHeight},
                                                  kOverlayColour, true, 10, watched.screen);
                    ASSERT_TRUE(shown.ok());
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    break;
                }
            }
            // Whole again: mapped, holding the selection and the keyboard.
            EXPECT_TRUE(eventually([&] {
                return coversMapped() == 1 && xclients::coverOwnsTheLock(display) && keyboardTaken();
            }));
            const int shownUntilNow = desktop.shownMs();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(desktop.shownMs(), shownUntilNow) << "the desktop shows after the client ended";
        }
        desktop.arm(false);
        overlaid.arm(false);
        std::printf("%s: the desktop showed %d ms (longest %d ms) and the overlay's window %d ms of %d ms\n", c.what,
                    desktop.shownMs(), desktop.longestMs(), overlaid.shownMs(), desktop.armedMs());
        EXPECT_LT(desktop.longestMs(), 100);
        EXPECT_LE(desktop.shownMs() * 10, desktop.armedMs());
        EXPECT_LT(overlaid.longestMs(), 100);
        EXPECT_FALSE(lockcover::lost());
        if (c.act == Act::Kill || c.act == Act::KillEvery50MsTakingTheKeyboard || c.act == Act::ReparentAwayAndEnd) {
            EXPECT_NE(xclients::lockSelectionOwner(display), first) << "a cover of its own in its place";
        }
        if (c.act == Act::Kill || c.act == Act::KillEvery50MsTakingTheKeyboard) {
            EXPECT_TRUE(logged("WARNING: The lock's cover was dropped by the X server, covering again..."));
            EXPECT_TRUE(logged("The lock covers the session again"));
        }
        if (c.act == Act::KillEvery50MsTakingTheKeyboard && keysToAnother > 0) {
            EXPECT_TRUE(lockcover::keyboardWasHeldElsewhere());
            EXPECT_TRUE(logged("ERROR: Another program holds the keyboard, the lock cannot take it"))
                << "a hold made of many gaps is said";
        }
        // The keys still come to the pipe, after what was said of another program's hold.
        for (const lockcover::KeyRecord& r : records(read, 10000, 300)) (void)r;
        press(XK_z);
        bool key = false;
        for (const lockcover::KeyRecord& r : records(read, 100, 3000)) key = key || r.keycode == XKeysymToKeycode(display, XK_z);
        EXPECT_TRUE(key);
        focused.settle();
        EXPECT_EQ(focused.keys(), 0);
        ::close(read);
        lockcover::closeKeyPipe();
        lockcover::hide();
        EXPECT_EQ(coversMapped(), 0) << "nothing of it is left, nor of what the server kept";
        std::lock_guard<std::mutex> guard(linesLock);
        lines.clear();
    }
}

// The server's client slots filled and the cover's connection killed: the server is alive (the
// display does not refuse at its socket), what the server kept of the cover covers on, and the
// cover, which cannot hold the keyboard meanwhile, says so past 2 s, on its pipe too, and tells it.
// Once a slot is free it covers again, on the same pipe.
TEST_F(LockCoverTest, AFullServerIsAliveAndWhatTheLockCannotHoldIsSaid) {
    ASSERT_TRUE(lockcover::show([](int) { return false; }));
    const int read = lockcover::openKeyPipe();
    ASSERT_GE(read, 0);
    const Window first = xclients::lockSelectionOwner(display);
    {
        xclients::SlotFiller filler;
        ASSERT_GT(filler.slots(), 0u);
        XKillClient(display, first);
        XSync(display, False);
        EXPECT_TRUE(eventually([] { return lockcover::lost(); }));
        EXPECT_FALSE(lockcover::displayRefuses()) << "a full server is no gone one";
        EXPECT_EQ(coversMapped(), 1) << "the server keeps the dropped cover";
        bool said = false;
        for (const lockcover::KeyRecord& r : records(read, 100, 5000))
            said = said || (r.keycode == 0 && r.state == (lockcover::kHeldElsewhere | lockcover::kPointerHeldElsewhere));
        EXPECT_TRUE(said) << "the screen hears that the lock holds neither";
        EXPECT_TRUE(logged("ERROR: The X server takes no new connection for the lock's cover (it may be full): the "
                           "lock cannot hold the keyboard and the pointer until it does, which is told after the lock"));
        EXPECT_TRUE(lockcover::keyboardWasHeldElsewhere());
        EXPECT_TRUE(lockcover::pointerWasHeldElsewhere());
    }
    EXPECT_TRUE(eventually([&] { return !lockcover::lost() && keyboardTaken() && xclients::coverOwnsTheLock(display); }));
    EXPECT_TRUE(logged("The lock covers the session again"));
    EXPECT_EQ(coversMapped(), 1);
    bool again = false;
    for (const lockcover::KeyRecord& r : records(read, 100, 5000)) again = again || (r.keycode == 0 && r.state == 0);
    EXPECT_TRUE(again) << "the screen hears that the lock holds both again";
    press(XK_z);
    EXPECT_EQ(records(read, 1, 3000).size(), 1u);
    ::close(read);
    lockcover::closeKeyPipe();
    lockcover::hide();
    EXPECT_EQ(coversMapped(), 0);
}

}  // namespace
