// The lock's start on the real program: Alt+L, pressed while keys come as fast as the server takes
// them, and a focused window under the lock that takes the focus back whenever it falls to the
// root. Each lock's cover shows only once it holds the keyboard: that window sees the hotkey's own
// grab end and the cover's grab begin before the cover is mapped, and from then on it gets neither
// a key nor the focus until the password has opened the lock.
#include "lock_guarantee_fixture.h"

namespace {

// What the focused window saw of one lock, from the hotkey's press to the cover's end.
struct StartSeen {
    bool grabbedBeforeMap = false;  // a grab ended, then the cover's began, and the cover mapped
    bool quietUnderCover = false;   // from the cover's map to its end: no key, no focus
};
StartSeen readStart(const std::string& journal) {
    using K = xclients::KeyCounter;
    StartSeen seen;
    const size_t map = journal.find(K::kCoverMapped);
    if (map == std::string::npos) return seen;
    const std::string before = journal.substr(0, map);
    const size_t ended = before.rfind(K::kGrabEnded);
    seen.grabbedBeforeMap = ended != std::string::npos && before.find(K::kGrabBegan, ended) != std::string::npos;
    const size_t gone = journal.find(K::kCoverGone, map);
    const std::string under = journal.substr(map, gone == std::string::npos ? std::string::npos : gone - map);
    seen.quietUnderCover = gone != std::string::npos && under.find_first_of({K::kKey, K::kFocusIn, K::kGrabEnded}) ==
                                                            std::string::npos;
    return seen;
}

// The fixture of the lock's input tests, in this program's file of its own.
class LockStartTest : public LockInputTest {
  protected:
    // The lock's screen takes the password, and the session is unlocked for the nth time.
    void openByPassword(int unlocks) {
        const pid_t screen = tray.waitForScreen(0, 30000);
        ASSERT_NE(screen, 0) << tray.trayLog();
        ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
        // The flood may have ended before the screen was up.
        ASSERT_TRUE(screenTakesOurKeys(tray)) << tray.unlockLog();
        x.type("s3cret");
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", unlocks, 10000))
            << tray.unlockLog() << tray.trayLog();
    }
};

// Twenty locks started by Alt+L, the L held down until the cover shows (the hotkey's grab would be
// active all that time), each opened by the password.
TEST_F(LockStartTest, EachAltLCoverShowsOnlyOnceItHoldsTheKeyboard) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    tray.installUser(600000);  // only the hotkey locks
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Registering the Alt+L hotkey...", 1, 30000)) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();
    xclients::KeyCounter focused(true);
    // A key that types nothing into the password.
    xclients::KeyFlood flood(XK_F8);
    ASSERT_TRUE(focused.ok() && flood.ok());
    const KeyCode alt = XKeysymToKeycode(x.display, XK_Alt_L), l = XKeysymToKeycode(x.display, XK_l);
    constexpr int kStarts = 20;
    int inOrder = 0, quiet = 0;
    const auto began = std::chrono::steady_clock::now();
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // The window has the focus and the keys again, and the tray takes Alt+L again.
        ASSERT_TRUE(waitFor(
            [&] {
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(x.display, &focus, &revert);
                return focus == focused.id() && !x.coverMapped();
            },
            10000));
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Registering the Alt+L hotkey...", start, 10000)) << tray.trayLog();
        const int keysBefore = focused.keys();
        ASSERT_TRUE(waitFor([&] { return focused.keys() > keysBefore; }, 10000)) << "the flood reaches the window";
        focused.settle();
        const size_t from = focused.journal().size();

        XTestFakeKeyEvent(x.display, alt, True, 0);
        XTestFakeKeyEvent(x.display, l, True, 0);
        XSync(x.display, False);
        const bool mapped = waitFor([&] { return x.coverMapped(); }, 30000);
        XTestFakeKeyEvent(x.display, l, False, 0);
        XTestFakeKeyEvent(x.display, alt, False, 0);
        XSync(x.display, False);
        ASSERT_TRUE(mapped) << tray.trayLog();

        ASSERT_NO_FATAL_FAILURE(openByPassword(start));
        EXPECT_EQ(occurrences(tray.trayLog(), "The unlock screen ended with the status 86"), start) << "by the password";
        ASSERT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
        focused.settle();

        const std::string journal = focused.journal().substr(from);
        const StartSeen seen = readStart(journal);
        EXPECT_TRUE(seen.grabbedBeforeMap) << journal;
        EXPECT_TRUE(seen.quietUnderCover) << journal;
        inOrder += seen.grabbedBeforeMap;
        quiet += seen.quietUnderCover;
    }
    flood.end();
    std::printf("%d of %d starts grabbed before the map, %d quiet under the cover, %lld ms for all\n", inOrder,
                kStarts, quiet,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
    EXPECT_EQ(focused.keysUnderCover(), 0) << "of " << flood.typed() << " keys typed";
}

// A program that takes the keyboard the moment the hotkey lets it go and holds it 1.5 s, the cover
// mapped meanwhile (a flood typing): the tray tells it after the lock, however short the hold, and
// no key reaches the focused window below. The same when that program owns the cover's selection
// through a window named as the covers are, which says it holds the keyboard: it is no cover of the
// lock's, so the lock waits for the grabs as for anyone's and tells the hold. The password opens.
TEST_F(LockStartTest, AKeyboardTakenAtTheHotkeysReleaseIsToldAfterTheLock) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    tray.installUser(600000);  // only the hotkey locks
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    tray.start();
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());
    const KeyCode alt = XKeysymToKeycode(x.display, XK_Alt_L), l = XKeysymToKeycode(x.display, XK_l);
    const char* told = "WARNING: Another program held the keyboard during the lock";
    int lock = 0;
    for (bool posesAsCover : {false, true}) {
        SCOPED_TRACE(posesAsCover ? "posing as a cover" : "a plain client");
        ++lock;
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", lock, 30000))
            << tray.trayLog();
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Registering the Alt+L hotkey...", lock, 10000)) << tray.trayLog();
        // The hotkey's grab is active from the press: the program asks from then on, and has the
        // keyboard as soon as the tray lets it go.
        XTestFakeKeyEvent(x.display, alt, True, 0);
        XTestFakeKeyEvent(x.display, l, True, 0);
        XSync(x.display, False);
        xclients::KeyboardPoller taker(1500, posesAsCover);
        XTestFakeKeyEvent(x.display, l, False, 0);
        XTestFakeKeyEvent(x.display, alt, False, 0);
        XSync(x.display, False);
        ASSERT_TRUE(waitFor([&] { return taker.held(); }, 10000)) << "the program never had the keyboard";
        xclients::KeyFlood flood(XK_F8);
        ASSERT_TRUE(waitFor([&] { return taker.letGo(); }, 10000));
        ASSERT_TRUE(waitFor([&] { return x.coverMapped() && keyboardTaken(); }, 30000)) << tray.trayLog();
        flood.end();
        ASSERT_NO_FATAL_FAILURE(openByPassword(lock));
        EXPECT_TRUE(tray.waitForLog("Tarvelo.log", told, lock, 10000)) << tray.trayLog();
        taker.settle();
        std::printf("%d of %d keys reached the program that held the keyboard\n", taker.keys(), flood.typed());
        ASSERT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
    }
    focused.settle();
    EXPECT_EQ(focused.keysUnderCover(), 0);
}

// A program that holds the pointer from before Alt+L, for 3 s: the cover shows past its wait without
// it, and the tray tells the hold after the lock, as it tells a keyboard's; the password opens.
TEST_F(LockStartTest, APointerHeldFromBeforeAltLIsToldAfterTheLock) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    tray.installUser(600000);  // only the hotkey locks
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Registering the Alt+L hotkey...", 1, 10000)) << tray.trayLog();
    xclients::KeyboardPoller holder(3000, false, true);
    ASSERT_TRUE(waitFor([&] { return holder.held(); }, 10000)) << "the program never had the pointer";
    x.pressAltL();
    ASSERT_TRUE(waitFor([&] { return x.coverMapped(); }, 30000)) << tray.trayLog();
    ASSERT_TRUE(waitFor([&] { return holder.letGo(); }, 10000));
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_NO_FATAL_FAILURE(waitForKeys(screen));
    x.type("s3cret");
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog() << tray.trayLog();
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "WARNING: Another program held the pointer during the lock", 1, 10000))
        << tray.trayLog();
    EXPECT_EQ(tray.trayLog().find("WARNING: Another program held the keyboard during the lock"), std::string::npos)
        << tray.trayLog();
    ASSERT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
}

}  // namespace
