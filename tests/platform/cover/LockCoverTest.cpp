// The lock desktop's cover against a private Xvfb: it holds the keyboard and the pointer for as
// long as it is up, whichever windows show above it; the keys go to the current key pipe and
// nowhere else; a keyboard that another client holds is said, and taken as soon as it is free.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cover/LockCover.h"
#include "private_display.h"
#include "x_input_clients.h"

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

class LockCoverTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_PRIVATE_DISPLAY();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        lockcover::setLog([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(linesLock);
            lines.push_back(line);
        });
    }
    void TearDown() override {
        lockcover::hide();
        lockcover::closeKeyPipe();
        lockcover::setLog(nullptr);
        if (display) XCloseDisplay(display);
    }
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

}  // namespace
