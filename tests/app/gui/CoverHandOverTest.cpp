// Who may take the lock's cover over, on the real program: another client of the display that claims
// the cover's selection takes nothing (keys, focus, the keyboard, the screen), whoever holds the
// lock (the keeper, or the unlock screen alone); of two holders after a keeper's death only one
// stays, also under a compositor on a loaded machine; and a cover whose connection another client
// killed leaves nothing on the screen after the unlock.
#include "lock_guarantee_fixture.h"

namespace {

constexpr const char* kClaimed = "WARNING: The lock's cover was claimed by ";
constexpr const char* kScreenHolds = "ERROR: The lock keeper is gone, the unlock screen holds the lock...";
constexpr const char* kYielded = "A new lock keeper holds the lock, ending the unlock screen...";

// Processes that keep cores busy while they live, as a loaded machine does.
class BusyLoops {
  public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }

  private:
    std::vector<pid_t> pids;
};

// A compositor on the display while this lives; ok() once it owns the screen's compositing selection.
class Compositor {
  public:
    explicit Compositor(Display* display) {
        if (std::system("command -v xcompmgr >/dev/null") != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execlp("xcompmgr", "xcompmgr", nullptr);
            ::_exit(127);
        }
        const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
        running = waitFor([&] { return XGetSelectionOwner(display, selection) != None; }, 10000);
    }
    ~Compositor() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    bool ok() const { return running; }

  private:
    pid_t pid = 0;
    bool running = false;
};

class CoverHandOverTest : public LockInputTest {
  protected:
    void SetUp() override {
        LockInputTest::SetUp();
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
        GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#endif
    }
    // That tray's first lock without a face, with the password "s3cret", its screen taking keys; 0
    // (a failure said) when it does not come.
    pid_t lock(RealTray& real, unsigned idleDelay = 1000) {
        if (!real.usePasswordCheck("s3cret")) {
            ADD_FAILURE() << "no password check";
            return 0;
        }
        real.installUser(idleDelay);
        real.declareCamera("rate=15 sizes=320x240 fail=silent");
        real.start();
        if (idleDelay > 1000) {
            if (!real.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) {
                ADD_FAILURE() << real.trayLog();
                return 0;
            }
            x.pressAltL();
        }
        const pid_t screen = real.waitForScreen(0, 60000);
        if (!screen || !takesKeys(real, screen)) {
            ADD_FAILURE() << "no unlock screen takes keys\n" << real.trayLog() << real.unlockLog();
            return 0;
        }
        return screen;
    }
    // The process whose window holds the lock's selection; 0 when none does.
    pid_t lockHoldersPid() {
        const Window owner = xclients::lockSelectionOwner(x.display);
        return owner == None ? 0 : x.pidOf(owner);
    }
    // The one keeper of that tray's lock; 0 (a failure said) when there is not exactly one.
    pid_t onlyKeeper(RealTray& real) {
        const std::vector<pid_t> keepers = real.keepers();
        if (keepers.size() == 1) return keepers[0];
        ADD_FAILURE() << keepers.size() << " keepers\n" << real.trayLog();
        return 0;
    }
    // That lock (see lock), its screen and its one keeper.
    bool lockWithItsKeeper(RealTray& real, pid_t& screen, pid_t& keeper, unsigned idleDelay = 1000) {
        screen = lock(real, idleDelay);
        keeper = screen ? onlyKeeper(real) : 0;
        return keeper != 0;
    }
    // The tray and its keeper killed: the screen holds the lock alone, and takes keys.
    void leaveTheScreenAlone(RealTray& real, pid_t screen) {
        const pid_t keeper = onlyKeeper(real);
        ASSERT_NE(keeper, 0);
        kill(real.tray, SIGKILL);
        ASSERT_EQ(waitpid(real.tray, nullptr, 0), real.tray);
        real.tray = 0;
        kill(keeper, SIGKILL);
        ASSERT_TRUE(real.waitForLog("Tarvelo_unlock.log", kScreenHolds, 1, 10000)) << real.unlockLog();
        // Its own cover holds the lock (the password below tells that the keys reach the screen).
        ASSERT_TRUE(waitFor([&] { return lockHoldersPid() == screen && keyboardTaken(); }, 10000))
            << real.unlockLog();
    }
    // The keeper killed: once a new one holds the lock with its own screen, that screen (0 when none
    // came).
    pid_t nextKeepersScreen(RealTray& real, pid_t killed) {
        pid_t shown = 0;
        const bool came = waitFor(
            [&] {
                const std::vector<pid_t> keepers = real.keepers(), screens = real.screens();
                shown = screens.size() == 1 ? screens[0] : 0;
                return keepers.size() == 1 && keepers[0] != killed && shown &&
                       procStat(shown).parent == keepers[0] && real.keeperCoverUp(keepers[0]) && x.windowOf(shown);
            },
            30000);
        return came ? shown : 0;
    }
    // A wrong password is refused (its box closed again), then the right one opens: the screen
    // ends by it.
    void wrongThenRightPassword(RealTray& real, pid_t screen) {
        // Keys typed just before may still hold the screen in its keyboard mode: its log says so once.
        ASSERT_TRUE(x.waitForWindowOf(screen, 10000)) << real.unlockLog();
        ASSERT_TRUE(screenTakesOurKeys(real)) << real.unlockLog();
        x.type("wrong");
        ASSERT_TRUE(real.waitForLog("Tarvelo_unlock.log", "The password isn't valid\n", 1, 10000)) << real.unlockLog();
        ASSERT_TRUE(waitFor([&] { return x.windowTitled(screen, "Invalid password") != 0; }, 10000));
        x.press(XKeysymToKeycode(x.display, XK_Return));
        ASSERT_TRUE(waitFor([&] { return x.windowTitled(screen, "Invalid password") == 0; }, 10000));
        x.type("s3cret");
        ASSERT_TRUE(real.waitForLog("Tarvelo_unlock.log", "The password is valid", 1, 10000)) << real.unlockLog();
        EXPECT_TRUE(waitFor([&] { return procStat(screen).state == 0 || procStat(screen).state == 'Z'; }, 10000));
    }
};

enum class Holder { Keeper, ScreenAlone, ClaimedBeforeTheKeeperDies };
struct ClaimCase {
    const char* what;
    Holder holder;
};

// Another client claims the cover's selection three ways (holding it, taking it again whenever it
// loses it; the same while its full-screen window maps and it asks for the keyboard; taking it and
// ending at once), under a key and click flood, with a focused window below that takes the focus
// back: the holder takes its selection back each time and says so, no key or click reaches that
// client or the window, another client's keyboard grab is refused throughout, the claimer's window
// shows no longer than a restack takes, and the password opens after a wrong one. The same while
// the unlock screen holds the lock alone (tray and keeper killed), and with the selection claimed
// before the keeper dies: the next keeper holds the lock, the claimer still nothing.
TEST_F(CoverHandOverTest, AClientThatClaimsTheCoverTakesNothing) {
    using Mode = xclients::CoverClaimer::Mode;
    for (const ClaimCase& c : {ClaimCase{"the keeper holds", Holder::Keeper},
                               ClaimCase{"the screen holds alone", Holder::ScreenAlone},
                               ClaimCase{"claimed before the keeper dies", Holder::ClaimedBeforeTheKeeperDies}}) {
        SCOPED_TRACE(c.what);
        xclients::KeyCounter focused(true);
        ASSERT_TRUE(focused.ok());
        RealTray real;
        pid_t screen = lock(real);
        ASSERT_NE(screen, 0);
        const auto logs = [&] { return real.trayLog() + real.unlockLog(); };
        if (c.holder == Holder::ScreenAlone) leaveTheScreenAlone(real, screen);
        ASSERT_FALSE(HasFatalFailure());

        xclients::PixelWatch watch({0, 20 + xclients::kUserWindowWidth / 2, 20 + xclients::kUserWindowHeight / 2});
        watch.arm(true);
        xclients::KeyFlood keys(XK_Shift_L);
        xclients::ClickFlood clicks({{0, 300, 300}});
        int claimerKeys = 0, claimerClicks = 0, claimerGrabs = 0;
        if (c.holder == Holder::ClaimedBeforeTheKeeperDies) {
            xclients::CoverClaimer claimer(Mode::Holds);
            ASSERT_TRUE(waitFor([&] { return logs().find(kClaimed) != std::string::npos; }, 10000)) << logs();
            const pid_t keeper = onlyKeeper(real);
            ASSERT_NE(keeper, 0);
            kill(keeper, SIGKILL);
            screen = nextKeepersScreen(real, keeper);
            ASSERT_NE(screen, 0) << real.trayLog() << real.unlockLog();
            EXPECT_TRUE(keyboardTaken());
            claimer.settle();
            claimerKeys += claimer.keys();
            claimerClicks += claimer.clicks();
        } else {
            for (Mode mode : {Mode::Holds, Mode::HoldsWithWindowAndGrab, Mode::EndsAtOnce}) {
                xclients::CoverClaimer claimer(mode);
                ASSERT_TRUE(claimer.ok());
                // Taken back again and again, or once from a claimer that is gone.
                EXPECT_TRUE(waitFor([&] { return mode == Mode::EndsAtOnce ? xclients::coverOwnsTheLock(x.display)
                                                                          : claimer.claimed() >= 20; },
                                    10000))
                    << int(mode);
                EXPECT_TRUE(keyboardTaken()) << int(mode);
                claimer.settle();
                claimerKeys += claimer.keys();
                claimerClicks += claimer.clicks();
                claimerGrabs += claimer.grabbed();
            }
            EXPECT_TRUE(waitFor([&] { return xclients::coverOwnsTheLock(x.display); }, 10000));
        }
        EXPECT_NE(logs().find(kClaimed), std::string::npos) << logs();
        keys.end();
        clicks.end();
        watch.arm(false);
        focused.settle();
        EXPECT_EQ(claimerKeys, 0);
        EXPECT_EQ(claimerClicks, 0);
        EXPECT_EQ(claimerGrabs, 0) << "another client had the keyboard";
        EXPECT_EQ(focused.keys(), 0) << "of " << keys.typed() << " keys typed";
        EXPECT_EQ(focused.clicks(), 0) << "of " << clicks.clicked() << " clicks";
        EXPECT_LT(watch.shownMs(), 500) << "over " << watch.reads() << " reads";
        EXPECT_EQ(real.unlockLog().find(kYielded) != std::string::npos,
                  c.holder == Holder::ClaimedBeforeTheKeeperDies)
            << "only a new keeper's cover ends a screen";

        wrongThenRightPassword(real, screen);
        ASSERT_FALSE(HasFatalFailure());
        if (c.holder != Holder::ScreenAlone) {
            EXPECT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << real.trayLog();
        }
        EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000)) << "the lock left its cover";
        EXPECT_FALSE(keyboardTaken());
    }
}

// 20 kill -9 of the keeper under a compositor and beside a CPU load: the dead keeper's screen takes
// the lock only while no other holder has it, so 3 s after each death one unlock screen runs, the
// next keeper's, the keyboard is held, and the password opens the lock. Alt+L locks again.
TEST_F(CoverHandOverTest, OneHolderAfterEachKeeperDeathUnderACompositorAndALoad) {
    const std::unique_ptr<testdisplay::OwnServer> server = deathServer(DeathDisplay::WideRoot);
    ASSERT_NE(server->pid, 0) << "Xvfb";
    XClient on;
    ASSERT_TRUE(on.display);
    Compositor compositor(on.display);
    if (!compositor.ok()) GTEST_SKIP() << "xcompmgr is not installed";
    BusyLoops load(int(std::max(2u, std::thread::hardware_concurrency() / 2)));
    RealTray real;
    ASSERT_TRUE(real.usePasswordCheck("s3cret"));
    real.installUser(600000);  // only Alt+L locks
    real.declareCamera("rate=15 sizes=320x240 fail=silent");
    real.start();
    ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 60000)) << real.trayLog();
    for (int death = 1; death <= 20; ++death) {
        SCOPED_TRACE("death " + std::to_string(death));
        on.pressAltL();
        ASSERT_NE(real.waitForScreen(0, 60000), 0) << real.trayLog();
        const pid_t keeper = onlyKeeper(real);
        ASSERT_NE(keeper, 0);
        ASSERT_TRUE(waitFor([&] { return real.keeperCoverUp(keeper); }, 30000));
        kill(keeper, SIGKILL);
        pid_t screen = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                const std::vector<pid_t> now = real.keepers(), screens = real.screens();
                screen = screens.size() == 1 ? screens[0] : 0;
                return now.size() == 1 && now[0] != keeper && screen && procStat(screen).parent == now[0] &&
                       real.keeperCoverUp(now[0]);
            },
            60000))
            << real.trayLog() << real.unlockLog();
        // Whatever the dead keeper's screen did late has been done by now.
        sleepMs(3000);
        EXPECT_EQ(real.screens(), std::vector<pid_t>{screen});
        EXPECT_TRUE(xclients::keyboardTaken(on.display));
        // Its window lives in the compositor's overlay: the screen's log tells that it takes keys.
        ASSERT_TRUE(keysReachAScreen(real, on)) << real.unlockLog();
        on.type("s3cret");
        ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", death, 30000))
            << real.unlockLog() << real.trayLog();
        ASSERT_TRUE(waitFor([&] { return !xclients::keyboardTaken(on.display) && real.screens().empty(); }, 30000));
        ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", death + 1, 30000));
    }
}

// Another client kills the cover's connection (what "xdotool windowkill" does to it) and takes the
// keyboard the moment the cover's grab goes (the keeper stopped meanwhile, so that it wins that
// race), holding it 4 s, a flood typing: the keeper's cover covers the session again (the server
// kept the old cover's windows meanwhile) and the same screen takes its keys from the new cover, the
// hold is said (the keeper's line past 2 s) and told after the lock, no key reaches the window
// below, the password opens, and no cover is left after the unlock. A screen that holds the lock
// alone covers again itself, twice.
TEST_F(CoverHandOverTest, ACoverWhoseConnectionWasKilledCoversAgainAndLeavesNothingAfterTheUnlock) {
    for (const ClaimCase& c :
         {ClaimCase{"the keeper's cover", Holder::Keeper}, ClaimCase{"the screen's own cover", Holder::ScreenAlone}}) {
        SCOPED_TRACE(c.what);
        xclients::KeyCounter focused(true);
        ASSERT_TRUE(focused.ok());
        RealTray real;
        pid_t screen = lock(real);
        ASSERT_NE(screen, 0);
        if (c.holder == Holder::ScreenAlone) leaveTheScreenAlone(real, screen);
        ASSERT_FALSE(HasFatalFailure());
        // The pointer over the window below: a focus that falls to the pointer's root gives it the keys at once.
        XTestFakeMotionEvent(x.display, DefaultScreen(x.display), xclients::kUserWindowWidth / 2,
                             xclients::kUserWindowHeight / 2, 0);
        XSync(x.display, False);
        xclients::KeyFlood keys(XK_Shift_L);
        if (c.holder == Holder::Keeper) {
            const Window cover = xclients::lockSelectionOwner(x.display);
            ASSERT_NE(cover, None);
            // The keeper stopped meanwhile, so that the program wins the race for the keyboard.
            const pid_t keeper = onlyKeeper(real);
            ASSERT_NE(keeper, 0);
            xclients::KeyboardPoller taker(4000);
            kill(keeper, SIGSTOP);
            x.killClient(cover);
            const bool taken = waitFor([&] { return taker.held(); }, 10000);
            kill(keeper, SIGCONT);
            ASSERT_TRUE(taken) << "the program never had the keyboard";
            EXPECT_TRUE(real.waitForLog("Tarvelo.log", "The lock covers the session again", 1, 10000))
                << real.trayLog();
            EXPECT_TRUE(real.waitForLog("Tarvelo.log", "ERROR: Another program holds the keyboard, the lock cannot take it",
                                        1, 10000))
                << real.trayLog();
            EXPECT_TRUE(waitFor([&] { return taker.letGo(); }, 10000));
            ASSERT_EQ(onlyKeeper(real), keeper);
            ASSERT_TRUE(waitFor([&] { return keyboardTaken(); }, 30000)) << real.trayLog() << real.unlockLog();
            EXPECT_EQ(real.screens(), std::vector<pid_t>{screen}) << "the screen goes on";
            taker.settle();
            std::printf("%d keys reached the program that held the keyboard\n", taker.keys());
        } else {
            for (int kill = 1; kill <= 2; ++kill) {
                const Window cover = xclients::lockSelectionOwner(x.display);
                ASSERT_NE(cover, None);
                x.killClient(cover);
                const char* dropped = kill == 1 ? "WARNING: The lock's cover was dropped by the X server, covering again..."
                                                : "The lock covers the session again";
                EXPECT_TRUE(real.waitForLog("Tarvelo_unlock.log", dropped, 1, 10000)) << real.unlockLog();
                // Its new cover may have the old one's id: the server gives the new connection its ids.
                EXPECT_TRUE(waitFor([&] { return lockHoldersPid() == screen; }, 10000));
                EXPECT_TRUE(waitFor([&] { return keyboardTaken(); }, 10000)) << "the lock holds the keyboard again";
            }
        }
        keys.end();
        focused.settle();
        EXPECT_EQ(focused.keys(), 0) << "of " << keys.typed() << " keys typed";
        wrongThenRightPassword(real, screen);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(real.unlockLog().find(kYielded), std::string::npos) << "a dropped cover is no hand-over";
        if (c.holder == Holder::Keeper) {
            EXPECT_TRUE(real.waitForLog("Tarvelo.log",
                                        "WARNING: Another program held the keyboard during the lock", 1, 10000))
                << real.trayLog();
        }
        EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000)) << "the lock left its cover";
        EXPECT_FALSE(keyboardTaken());
    }
}

enum class WindowAct { UnmapOnce, UnmapEvery20Ms, ReparentAwayAndEnd, KillEvery50MsTakingTheKeyboard };
struct WindowCase {
    const char* what;
    WindowAct act;
};

// What any client of the display may do to the lock's windows, on the real program under a key and
// click flood, with the user's focused window below read about every millisecond: the covers and the
// unlock screen's windows unmapped once, and again every 20 ms for 3 s; the cover reparented into a
// window of another client that ends with it; the keeper's cover connection killed every 50 ms for
// 10 s, the keyboard taken in each gap. The desktop shows for no stretch of 100 ms and a tenth of
// the time at most, and not at all once the client ended; no key or click reaches the window below;
// the screen that was up goes on (a cover made again ends no screen); the keys another program took
// are said on the screen and told after the lock; a wrong password is refused and the right one opens.
TEST_F(CoverHandOverTest, WhatAnotherClientDoesToTheLocksWindowsShowsNothingBelow) {
    for (const WindowCase& c : {WindowCase{"unmapped once", WindowAct::UnmapOnce},
                                WindowCase{"unmapped every 20 ms", WindowAct::UnmapEvery20Ms},
                                WindowCase{"the cover reparented into a window that goes", WindowAct::ReparentAwayAndEnd},
                                WindowCase{"the cover killed every 50 ms, the keyboard taken in the gaps",
                                           WindowAct::KillEvery50MsTakingTheKeyboard}}) {
        SCOPED_TRACE(c.what);
        xclients::KeyCounter focused(true);
        ASSERT_TRUE(focused.ok());
        RealTray real;
        const pid_t screen = lock(real);
        ASSERT_NE(screen, 0);
        const xclients::Place below{0, xclients::kUserWindowWidth / 2, xclients::kUserWindowHeight / 2};
        xclients::PixelWatch desktop(below);
        desktop.arm(true);
        xclients::KeyFlood keys(XK_Shift_L);
        xclients::ClickFlood clicks({below});
        int taken = 0;
        switch (c.act) {
            case WindowAct::UnmapOnce:
            case WindowAct::UnmapEvery20Ms: {
                xclients::Unmapper unmapper(focused.id(), c.act == WindowAct::UnmapOnce ? 0 : 20, 3000);
                ASSERT_TRUE(waitFor([&] { return unmapper.done(); }, 10000));
                break;
            }
            case WindowAct::ReparentAwayAndEnd:
                ASSERT_TRUE(xclients::reparentTheCoverAwayAndEnd());
                break;
            case WindowAct::KillEvery50MsTakingTheKeyboard: {
                xclients::CoverKiller killer(50, 10000);
                ASSERT_TRUE(waitFor([&] { return killer.done(); }, 30000));
                killer.settle();
                taken = killer.keys();
                std::printf("%d kills, %d keyboard grabs in the gaps, %d keys reached the killer\n", killer.kills(),
                            killer.grabs(), taken);
                break;
            }
        }
        // Whole again: the cover mapped with the keyboard, the screen's window shown.
        EXPECT_TRUE(waitFor([&] { return x.coverMapped() && keyboardTaken() && x.windowOf(screen); }, 10000))
            << real.trayLog() << real.unlockLog();
        const int shownBefore = desktop.shownMs();
        sleepMs(500);
        EXPECT_EQ(desktop.shownMs(), shownBefore) << "the desktop shows once the client ended";
        keys.end();
        clicks.end();
        desktop.arm(false);
        focused.settle();
        std::printf("%s: the desktop showed %d ms of %d ms (longest %d ms); %d keys, %d clicks typed; logs of "
                    "%zu and %zu bytes\n",
                    c.what, desktop.shownMs(), desktop.armedMs(), desktop.longestMs(), keys.typed(), clicks.clicked(),
                    real.trayLog().size(), real.unlockLog().size());
        EXPECT_LT(desktop.longestMs(), 100);
        EXPECT_LE(desktop.shownMs() * 10, desktop.armedMs());
        EXPECT_EQ(focused.keys(), 0);
        EXPECT_EQ(focused.clicks(), 0);
        EXPECT_EQ(real.screens(), std::vector<pid_t>{screen}) << "the screen goes on";
        if (taken > 0) {
            EXPECT_TRUE(real.waitForLog("Tarvelo_unlock.log", "WARNING: Another program holds the keyboard", 1, 10000))
                << "said on the screen\n" << real.unlockLog();
        }
        wrongThenRightPassword(real, screen);
        ASSERT_FALSE(HasFatalFailure());
        if (taken > 0) {
            EXPECT_TRUE(real.waitForLog("Tarvelo.log", "WARNING: Another program held the keyboard during the lock", 1,
                                        10000))
                << real.trayLog();
        }
        EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000)) << "the lock left its cover";
    }
}

// Another client fills the server's client slots, kills the keeper's cover connection and holds the
// keyboard 4 s while a flood types, the slots kept 8 s: a full server is no gone one, so the keeper
// lives on, what the server kept of its cover covers meanwhile, and the screen goes on; the lock can
// hold neither the keyboard nor the pointer, which the screen says and the tray tells after the
// lock; once the slots are free the keeper covers again and the password opens.
TEST_F(CoverHandOverTest, AFullServerKeepsTheLockAndWhatItCannotHoldIsSaid) {
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());
    RealTray real;
    pid_t screen = 0, keeper = 0;
    ASSERT_TRUE(lockWithItsKeeper(real, screen, keeper));
    const Window cover = xclients::lockSelectionOwner(x.display);
    ASSERT_NE(cover, None);
    const xclients::Place below{0, xclients::kUserWindowWidth / 2, xclients::kUserWindowHeight / 2};
    xclients::PixelWatch desktop(below);
    desktop.arm(true);
    xclients::KeyFlood keys(XK_Shift_L);
    xclients::KeyboardPoller taker(4000);
    {
        const auto filled = std::chrono::steady_clock::now();
        xclients::SlotFiller filler;
        ASSERT_GT(filler.slots(), 0u);
        x.killClient(cover);
        EXPECT_TRUE(waitFor([&] { return taker.held(); }, 10000)) << "the program never had the keyboard";
        EXPECT_TRUE(real.waitForLog("Tarvelo_unlock.log",
                                    "WARNING: Another program holds the keyboard and the pointer, the screen says so", 1,
                                    10000))
            << real.unlockLog();
        EXPECT_TRUE(waitFor([&] { return taker.letGo(); }, 10000));
        // The slots are held 8 s in all.
        while (std::chrono::steady_clock::now() - filled < std::chrono::seconds(8)) sleepMs(100);
        EXPECT_NE(procStat(keeper).state, 0) << real.trayLog();
        std::printf("%zu slots held by the filler\n", filler.slots());
    }
    EXPECT_TRUE(waitFor([&] { return keyboardTaken() && xclients::coverOwnsTheLock(x.display); }, 10000))
        << real.trayLog();
    EXPECT_TRUE(real.waitForLog("Tarvelo.log", "The lock covers the session again", 1, 10000)) << real.trayLog();
    EXPECT_EQ(real.trayLog().find("The X server of the lock is gone"), std::string::npos) << real.trayLog();
    EXPECT_EQ(onlyKeeper(real), keeper);
    EXPECT_EQ(real.screens(), std::vector<pid_t>{screen});
    keys.end();
    desktop.arm(false);
    focused.settle();
    taker.settle();
    std::printf("%d of %d keys reached the program that held the keyboard; the desktop showed %d ms\n", taker.keys(),
                keys.typed(), desktop.shownMs());
    EXPECT_EQ(focused.keys(), 0);
    EXPECT_LT(desktop.longestMs(), 100);
    wrongThenRightPassword(real, screen);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(real.waitForLog("Tarvelo.log", "WARNING: Another program held the keyboard during the lock", 1, 10000))
        << real.trayLog();
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000)) << "the lock left its cover";
}

// Another client's window in the composite overlay (which any client can take), mapped and raised
// every 10 ms for 4 s, on a server of its own without a compositor and then under xcompmgr: where
// none draws, the lock keeps the overlay shut; where one does, the lock unmaps that window at each
// map, for the lock's length. It shows above the lock for no stretch of 100 ms and a tenth of the
// time at most, the password opens, and what the lock hid (the window, or the overlay kept shut) is
// mapped again at the lock's end.
TEST_F(CoverHandOverTest, AWindowInTheOverlayStaysUnderTheLock) {
    const testdisplay::OwnServer server({"-screen", "0", "640x480x24", "-noreset"}, true);
    ASSERT_NE(server.pid, 0) << "Xvfb";
    XClient on;
    ASSERT_TRUE(on.display);
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "under xcompmgr" : "without a compositor");
        std::unique_ptr<Compositor> compositor;
        if (composited) {
            compositor = std::make_unique<Compositor>(on.display);
            if (!compositor->ok()) {
                std::printf("xcompmgr is not installed: the composited case is left out\n");
                break;
            }
        }
        RealTray real;
        ASSERT_TRUE(real.usePasswordCheck("s3cret"));
        real.installUser();
        real.declareCamera("rate=15 sizes=320x240 fail=silent");
        real.start();
        const pid_t screen = real.waitForScreen(0, 60000);
        ASSERT_NE(screen, 0) << real.trayLog();
        // The lock is up, and its screen takes keys (its log tells).
        ASSERT_TRUE(waitFor([&] { return xclients::keyboardTaken(on.display); }, 30000));
        ASSERT_TRUE(keysReachAScreen(real, on)) << real.unlockLog();
        constexpr unsigned long kOwnColour = 0x00FF00;
        const xclients::Place at{0, 50, 50};
        xclients::PixelWatch seen(at, kOwnColour);
        xclients::ForeignWindow shown(xclients::ForeignWindow::Parent::Overlay,
                                      {at.x, at.y, xclients::kUserWindowWidth, xclients::kUserWindowHeight}, kOwnColour,
                                      true, 10);
        ASSERT_TRUE(shown.ok());
        seen.arm(true);
        EXPECT_TRUE(waitFor([&] { return shown.raised() >= 400; }, 30000));
        seen.arm(false);
        shown.stopRaising();
        shown.settle();
        const int mapsInTheLock = shown.maps();
        std::printf("mapped and raised %d times: above the lock %d ms of %d ms (longest %d ms)\n", shown.raised(),
                    seen.shownMs(), seen.armedMs(), seen.longestMs());
        EXPECT_LT(seen.longestMs(), 100);
        EXPECT_LE(seen.shownMs() * 10, seen.armedMs());
        on.type("s3cret");
        EXPECT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 30000))
            << real.unlockLog() << real.trayLog();
        EXPECT_TRUE(waitFor([&] { return !xclients::keyboardTaken(on.display) && real.screens().empty(); }, 30000));
        // The tray may lock again soon after: the map is seen in the window's (or the overlay's) news.
        EXPECT_TRUE(waitFor([&] { return shown.maps() > mapsInTheLock; }, 10000))
            << "what the lock hid shows again after it\n" << real.trayLog();
    }
}

// A program that asks for the keyboard about every millisecond takes it as the keeper dies (kill -9;
// the keeper's screen stopped meanwhile, so that the program wins the race that it mostly wins) and
// holds it 4 s, a flood typing, while another forges on every cover that it holds the keyboard (the
// state the covers once wrote on their windows, and client messages of the covers' words). The dead
// keeper's screen goes on at once (it holds the lock before the next keeper is up), or only once the
// next keeper's cover holds the lock (its cover goes up under that one, which took nothing from the
// program): either way it stays until the next keeper's cover says, in the lock's own word, that it
// holds the input, which it can only once that program lets go (a refused grab is no sign of a
// successor); the hold is said past 2 s; then one screen runs, the next keeper's, the hold is told
// after the lock, no key reaches the focused window below, and the password opens.
TEST_F(CoverHandOverTest, AKeyboardTakenAtAKeepersDeathIsWaitedForAndTold) {
    for (const bool nextKeeperFirst : {false, true}) {
        SCOPED_TRACE(nextKeeperFirst ? "the screen goes on once the next keeper's cover is up" : "the screen goes on at once");
        xclients::KeyCounter focused(true);
        ASSERT_TRUE(focused.ok());
        RealTray real;
        pid_t screen = 0, keeper = 0;
        ASSERT_TRUE(lockWithItsKeeper(real, screen, keeper));
        xclients::KeyFlood keys(XK_Shift_L);
        xclients::KeyboardPoller taker(4000);
        xclients::WordForger forger(xclients::WordForger::Says::HoldsTheKeyboard);
        kill(screen, SIGSTOP);
        kill(keeper, SIGKILL);
        const bool taken = waitFor([&] { return taker.held(); }, 10000);
        const auto nextKeeperHolds = [&] {
            const pid_t next = real.keeperOtherThan(keeper);
            return next && lockHoldersPid() == next;
        };
        const bool nextUp = !nextKeeperFirst || waitFor(nextKeeperHolds, 10000);
        kill(screen, SIGCONT);
        ASSERT_TRUE(taken) << "the program never had the keyboard";
        ASSERT_TRUE(nextUp) << real.trayLog();
        // While it holds the keyboard no cover can: the old screen stays. The screen is seen before the
        // program is asked whether it still holds: one that ends as the program lets go is no fault.
        bool stayed = true;
        for (;;) {
            const char state = procStat(screen).state;
            if (taker.lettingGo()) break;
            stayed = stayed && state != 0 && state != 'Z';
            sleepMs(10);
        }
        EXPECT_TRUE(stayed) << real.unlockLog();
        EXPECT_NE((real.trayLog() + real.unlockLog()).find("ERROR: Another program holds the keyboard, the lock cannot take it"),
                  std::string::npos)
            << real.trayLog() << real.unlockLog();
        const pid_t next = nextKeepersScreen(real, keeper);
        ASSERT_NE(next, 0) << real.trayLog() << real.unlockLog();
        EXPECT_TRUE(waitFor([&] { return real.screens() == std::vector<pid_t>{next}; }, 10000)) << real.unlockLog();
        EXPECT_NE(real.unlockLog().find(kYielded), std::string::npos) << real.unlockLog();
        EXPECT_EQ(real.unlockLog().find("went before it held the keyboard"), std::string::npos) << real.unlockLog();
        EXPECT_TRUE(keyboardTaken());
        keys.end();
        focused.settle();
        EXPECT_EQ(focused.keys(), 0) << "of " << keys.typed() << " keys typed";
        taker.settle();
        std::printf("%d of %d keys reached the program that held the keyboard, %d words forged\n", taker.keys(),
                    keys.typed(), forger.forged());
        wrongThenRightPassword(real, next);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << real.trayLog();
        EXPECT_TRUE(real.waitForLog("Tarvelo.log", "WARNING: Another program held the keyboard during the lock", 1, 10000))
            << real.trayLog();
    }
}

// Through a keeper's kill -9 another client forges the covers' words on every cover ("holds
// nothing", and client messages of every word), claims the cover's selection again and again, and
// takes the pointer whenever it can: the dead keeper's screen keeps its cover up until the next
// keeper's cover says, in the lock's word, that it holds the input (the desktop never shows, no key
// or click reaches the window below), and then ends; one password opens the lock, nothing covers
// the session after the unlock, and a pointer that the program took is told.
TEST_F(CoverHandOverTest, ForgedWordsNeitherEndNorKeepAScreen) {
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());
    RealTray real;
    pid_t screen = 0, keeper = 0;
    ASSERT_TRUE(lockWithItsKeeper(real, screen, keeper));
    xclients::PixelWatch watch({0, 20 + xclients::kUserWindowWidth / 2, 20 + xclients::kUserWindowHeight / 2});
    watch.arm(true);
    xclients::KeyFlood keys(XK_Shift_L);
    xclients::ClickFlood clicks({{0, 300, 300}});
    xclients::WordForger forger(xclients::WordForger::Says::HoldsNothing);
    xclients::CoverClaimer claimer(xclients::CoverClaimer::Mode::Holds);
    xclients::KeyboardPoller pointerTaker(1000, false, true);
    kill(keeper, SIGKILL);
    const pid_t next = nextKeepersScreen(real, keeper);
    ASSERT_NE(next, 0) << real.trayLog() << real.unlockLog();
    EXPECT_TRUE(waitFor([&] { return real.screens() == std::vector<pid_t>{next}; }, 10000)) << real.unlockLog();
    EXPECT_TRUE(real.waitForLog("Tarvelo_unlock.log", kYielded, 1, 10000)) << real.unlockLog();
    EXPECT_TRUE(keyboardTaken());
    keys.end();
    clicks.end();
    watch.arm(false);
    focused.settle();
    EXPECT_EQ(watch.shownMs(), 0) << "over " << watch.reads() << " reads";
    EXPECT_EQ(focused.keys(), 0) << "of " << keys.typed() << " keys typed";
    EXPECT_EQ(focused.clicks(), 0) << "of " << clicks.clicked() << " clicks";
    wrongThenRightPassword(real, next);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << real.trayLog();
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped() && real.screens().empty(); }, 10000)) << real.unlockLog();
    EXPECT_TRUE(procStat(screen).state == 0 || procStat(screen).state == 'Z') << "the old screen lives on";
    EXPECT_EQ(real.unlockLog().find("holding the lock again"), std::string::npos) << real.unlockLog();
    std::printf("%d words forged; the program %s the pointer\n", forger.forged(),
                pointerTaker.held() ? "took" : "never took");
    EXPECT_EQ(real.trayLog().find("WARNING: Another program held the pointer during the lock") != std::string::npos,
              pointerTaker.held())
        << real.trayLog();
}

// A window of another client named as the covers, which says on it that a keyboard was held
// elsewhere, is there at Alt+L; through a keeper's kill -9 the covers' state is garbled on every
// cover, then deleted, with client messages of every word forged all along. None of it is a word of
// the lock's: after a lock in which nobody held the keyboard or the pointer the tray warns of
// nothing, and the password opens.
TEST_F(CoverHandOverTest, NoWordOfAnotherClientRaisesAWarning) {
    const Window fake = XCreateSimpleWindow(x.display, DefaultRootWindow(x.display), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(x.display, fake, "TarveloDesktopCover");
    const long says[] = {0, 1};
    XChangeProperty(x.display, fake, XInternAtom(x.display, "TARVELO_LOCK_COVER_STATE", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(says), 2);
    XMapWindow(x.display, fake);
    XSync(x.display, False);
    RealTray real;
    pid_t screen = 0, keeper = 0;
    ASSERT_TRUE(lockWithItsKeeper(real, screen, keeper, 600000));  // Alt+L
    pid_t next = 0;
    {
        xclients::WordForger garbled(xclients::WordForger::Says::Garbled);
        kill(keeper, SIGKILL);
        next = nextKeepersScreen(real, keeper);
        ASSERT_NE(next, 0) << real.trayLog() << real.unlockLog();
    }
    {
        xclients::WordForger deleted(xclients::WordForger::Says::Deleted);
        EXPECT_TRUE(waitFor([&] { return real.screens() == std::vector<pid_t>{next}; }, 10000)) << real.unlockLog();
        EXPECT_TRUE(waitFor([&] { return deleted.forged() >= 20; }, 10000));
    }
    wrongThenRightPassword(real, next);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << real.trayLog();
    const std::string logs = real.trayLog() + real.unlockLog();
    EXPECT_EQ(logs.find("Another program held"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Another program holds"), std::string::npos) << logs;
    XDestroyWindow(x.display, fake);
    XSync(x.display, False);
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
}

// The bytes of the lines of a log that say a claim of the cover.
size_t claimBytes(const std::string& log) {
    size_t bytes = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("The lock's cover was claimed") != std::string::npos) bytes += line.size() + 1;
    return bytes;
}

// Other programs claim the cover's selection: a pair in turn, every 2 ms each, through a keeper's
// kill -9, and then 3,000 processes one after another: the logs say a few lines of it, the dead
// keeper's screen never takes the lock back from the next keeper's cover nor reads a claim as its
// successor's end, no key reaches the window below, and the password opens.
TEST_F(CoverHandOverTest, ClaimsWriteAFewLinesAndTakeNothingFromTheNextKeeper) {
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());
    RealTray real;
    const pid_t screen = lock(real);
    ASSERT_NE(screen, 0);
    const std::string claimers = real.bin + "/cover_claimers";
    auto spawn = [&](const std::vector<std::string>& args) {
        const testutil::ChildExec exec(claimers, args);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            exec.run();
        }
        return pid;
    };
    xclients::KeyFlood keys(XK_Shift_L);
    const pid_t pair[] = {spawn({"turns"}), spawn({"turns"})};
    ASSERT_TRUE(real.waitForLog("Tarvelo.log", kClaimed, 2, 10000)) << real.trayLog();
    const pid_t keeper = onlyKeeper(real);
    ASSERT_NE(keeper, 0);
    kill(keeper, SIGKILL);
    const pid_t next = nextKeepersScreen(real, keeper);
    ASSERT_NE(next, 0) << real.trayLog() << real.unlockLog();
    EXPECT_TRUE(waitFor([&] { return real.screens() == std::vector<pid_t>{next}; }, 10000)) << real.unlockLog();
    const pid_t many = spawn({"new", "3000"});
    int status = -1;
    ASSERT_EQ(waitpid(many, &status, 0), many);
    EXPECT_EQ(status, 0) << "every claim made";
    for (pid_t p : pair) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    keys.end();
    EXPECT_TRUE(waitFor([&] { return xclients::coverOwnsTheLock(x.display) && keyboardTaken(); }, 10000));
    const std::string trayLog = real.trayLog(), unlockLog = real.unlockLog();
    const size_t written = claimBytes(trayLog) + claimBytes(unlockLog);
    std::printf("%zu bytes of the logs say claims\n", written);
    EXPECT_LE(written, 4096u) << trayLog << unlockLog;
    EXPECT_EQ(unlockLog.find("went before it held the keyboard"), std::string::npos) << unlockLog;
    EXPECT_EQ(trayLog.find("claimed by process " + std::to_string(screen) + " "), std::string::npos)
        << "the dead keeper's screen took the lock back\n" << trayLog;
    EXPECT_EQ(real.screens(), std::vector<pid_t>{next});
    focused.settle();
    EXPECT_EQ(focused.keys(), 0) << "of " << keys.typed() << " keys typed";
    wrongThenRightPassword(real, next);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << real.trayLog();
    // Nobody held the keyboard: the next keeper's cover waited for the screen's, no other program's.
    EXPECT_EQ(real.trayLog().find("WARNING: Another program held the keyboard"), std::string::npos)
        << real.trayLog() << real.unlockLog();
}

}  // namespace
