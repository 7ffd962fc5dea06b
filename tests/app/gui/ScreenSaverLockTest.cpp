// The X screen saver never stands in for the lock: with the saver's timeout a few seconds shorter
// than the idle delay, an idle session locks before any lock, after locks that the password or the
// face opened, and after another program set the saver's timeout again while the tray runs; no box
// and no other window of the tray's comes up meanwhile. And the saver's timeout outlives a
// settings hive that another program holds locked through the tray's whole run, and any end of the
// tray during a lock. Each test on an X server of its own, whose saver no other test meets.
#include "lock_guarantee_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>

namespace {

constexpr int kSaverSeconds = 2;
constexpr unsigned kIdleDelayMs = 6000;
const char* const kChecking = "Checking the presence of the user...";
const char* const kSaverRunning = "WARNING: The screensaver is running, checking the presence all the same...";

// What another program does to the server's screen saver (a desktop's settings daemon, the user).
struct Saver {
    Display* display;
    int timeout() {
        int timeout = -1, interval = 0, blanking = 0, exposures = 0;
        XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
        return timeout;
    }
    void set(int seconds) {
        XSetScreenSaver(display, seconds, 0, DefaultBlanking, DefaultExposures);
        XSync(display, False);
    }
    bool running() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        const bool on = info && XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) &&
                        info->state == ScreenSaverOn;
        if (info) XFree(info);
        return on;
    }
};

// What came before the idle timeout that must lock.
enum class Before { NoLock, ALockThePasswordOpened, ALockTheFaceOpened, TheSaverSetAgain };

class ScreenSaverLockTest : public LockGuaranteeTest, public testing::WithParamInterface<Before> {
protected:
    // The enrolled user's tray with a camera that sends nothing, once it has switched the saver off.
    // The pointer moves meanwhile: a saver that ran before the tray's start is no case here.
    void startTray(XClient& own) {
        model = tray.installUser(kIdleDelayMs);
        tray.declareCamera("rate=15 sizes=320x240 fail=silent");
        tray.start();
        Saver saver{own.display};
        int step = 0;
        EXPECT_TRUE(waitFor(
            [&] {
                XTestFakeMotionEvent(own.display, -1, 10 + ++step % 2, 10, 0);
                XSync(own.display, False);
                return saver.timeout() == 0;
            },
            30000))
            << tray.trayLog();
    }
    // The tray's first lock at an idle timeout; its screen.
    pid_t firstLock(XClient& own) {
        startTray(own);
        const pid_t screen = tray.waitForScreen(0, 60000);
        EXPECT_NE(screen, 0) << tray.trayLog();
        return screen;
    }
    // Waits for the end of the lock that screen shows.
    bool unlocked(pid_t screen) {
        const bool ended = tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 60000);
        EXPECT_TRUE(ended) << tray.unlockLog() << tray.trayLog();
        EXPECT_TRUE(waitFor([&] { return procStat(screen).state == 0 || procStat(screen).state == 'Z'; }, 10000));
        return ended;
    }
};

TEST_P(ScreenSaverLockTest, AnIdleSessionLocks) {
    const Before before = GetParam();
    if (before == Before::ALockThePasswordOpened && !usePassword())
        GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const testdisplay::OwnServer server({"-screen", "0", "640x480x24", "-noreset"}, true);
    if (!server.pid) GTEST_SKIP() << "Xvfb is not installed or did not start";
    XClient own;
    ASSERT_TRUE(own.display);
    Saver saver{own.display};
    saver.set(kSaverSeconds);

    pid_t screen = 0;
    switch (before) {
    case Before::NoLock:
        break;
    case Before::ALockThePasswordOpened:
        screen = firstLock(own);
        ASSERT_NE(screen, 0);
        ASSERT_TRUE(takesKeys(tray, screen, own)) << tray.unlockLog();
        own.type("s3cret");
        ASSERT_TRUE(unlocked(screen));
        EXPECT_NE(tray.trayLog().find("The unlock screen ended with the status 86"), std::string::npos);
        break;
    case Before::ALockTheFaceOpened:
        screen = firstLock(own);
        ASSERT_NE(screen, 0);
        // The next screen sees the face; the camera is silent again for the next check.
        ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Creation of the Unlock dialog...", 1, 10000));
        tray.declareCamera("rate=15 sizes=320x240");
        kill(screen, SIGKILL);
        ASSERT_TRUE(unlocked(screen));
        tray.declareCamera("rate=15 sizes=320x240 fail=silent");
        EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Face authentified, confidence: ", 1, 1000));
        break;
    case Before::TheSaverSetAgain:
        startTray(own);
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000))
            << tray.trayLog();
        saver.set(kSaverSeconds);
        break;
    }
    const int checks = occurrences(tray.trayLog(), kChecking);
    if (before == Before::NoLock) {
        startTray(own);
    } else if (before != Before::TheSaverSetAgain) {
        // The saver stays off once the lock is over: nothing can start it before the idle check.
        EXPECT_EQ(saver.timeout(), 0) << tray.unlockLog();
    }

    // Until the next check: whether the saver ran, and whether its timeout was ever on (it is, in
    // the last case, until the check).
    bool ran = false, on = false;
    ASSERT_TRUE(waitFor(
        [&] {
            ran = ran || saver.running();
            on = on || saver.timeout() != 0;
            return occurrences(tray.trayLog(), kChecking) > checks;
        },
        60000))
        << tray.trayLog();
    if (before != Before::TheSaverSetAgain) {
        EXPECT_FALSE(on);
    }
    const pid_t next = tray.waitForScreen(screen, 40000);
    ASSERT_NE(next, 0) << tray.trayLog();
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "ERROR: The presence check gave no result in time, it failed",
                                before == Before::NoLock || before == Before::TheSaverSetAgain ? 1 : 2, 10000));
    const std::string log = tray.trayLog();
    // The saver that ran at the check (only when set again) was said and switched off; no box.
    if (ran) {
        EXPECT_NE(log.find(kSaverRunning), std::string::npos) << log;
    }
    if (before != Before::TheSaverSetAgain) {
        EXPECT_EQ(log.find(kSaverRunning), std::string::npos) << log;
    }
    EXPECT_EQ(saver.timeout(), 0);
    EXPECT_EQ(own.windowOf(tray.tray), 0u) << "a window of the tray's beside the lock";
    EXPECT_TRUE(own.coverMapped());
    EXPECT_TRUE(tray.trayAlive());
}

INSTANTIATE_TEST_SUITE_P(Before, ScreenSaverLockTest,
                         testing::Values(Before::NoLock, Before::ALockThePasswordOpened, Before::ALockTheFaceOpened,
                                         Before::TheSaverSetAgain),
                         [](const testing::TestParamInfo<Before>& info) {
                             switch (info.param) {
                             case Before::NoLock: return "BeforeAnyLock";
                             case Before::ALockThePasswordOpened: return "AfterALockThePasswordOpened";
                             case Before::ALockTheFaceOpened: return "AfterALockTheFaceOpened";
                             case Before::TheSaverSetAgain: return "AfterTheSaverWasSetAgain";
                             }
                             return "";
                         });

// Another program holds the settings hive's lock from before the tray's start until after its end,
// the hive holding an older timeout: the tray switches the saver off all the same, says that the
// timeout could not be saved, and at its end the timeout is the one the saver had, not the hive's.
class SaverTimeoutTest : public LockGuaranteeTest {};

TEST_F(SaverTimeoutTest, OutlivesAHiveLockedThroughTheTraysRun) {
    const testdisplay::OwnServer server({"-screen", "0", "640x480x24", "-noreset"}, true);
    if (!server.pid) GTEST_SKIP() << "Xvfb is not installed or did not start";
    XClient own;
    ASSERT_TRUE(own.display);
    Saver saver{own.display};
    saver.set(123);
    const std::string registry = tray.work + "/registry", hive = registry + "/HKEY_CURRENT_USER.reg";
    ASSERT_EQ(::mkdir(registry.c_str(), 0700), 0);
    const std::string before = "K\tControl Panel\nK\tControl Panel\\Desktop\n"
                               "V\tControl Panel\\Desktop\tScreenSaveTimeOut\t4\t58020000\n";  // 600 s
    std::ofstream(hive, std::ios::binary) << before;
    ASSERT_EQ(::chmod(hive.c_str(), 0600), 0);
    tray.environment.emplace_back("TARVELO_REGISTRY_DIR", registry);
    testutil::LockHolder holder(hive + ".lock");
    ASSERT_TRUE(holder.held);

    tray.installUser(600000);
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();
    EXPECT_EQ(saver.timeout(), 0);
    const std::string log = tray.trayLog();
    EXPECT_NE(log.find("Disabling the screensaver..."), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: The screensaver's timeout could not be saved (error " +
                       std::to_string(ERROR_SHARING_VIOLATION) + "), it is kept until the application exits"),
              std::string::npos)
        << log;

    kill(tray.tray, SIGTERM);
    int status = -1;
    ASSERT_TRUE(tray.waitForEnd(15000, status)) << tray.trayLog();
    EXPECT_NE(tray.trayLog().find("Enabling the screensaver..."), std::string::npos);
    EXPECT_EQ(saver.timeout(), 123);
    EXPECT_EQ(readFile(hive), before);
}

// The tray ends during a lock (Ctrl+C, a logout's SIGTERM, a crash), then the password opens the
// lock: the user's timeout is back, and it is again after the next tray's start and end. After the
// crash a new tray starts during the lock, finds the saver held off and puts the timeout back at its
// end; until then it keeps the saver off.
class TrayEndDuringALockTest : public LockGuaranteeTest, public testing::WithParamInterface<int> {};

TEST_P(TrayEndDuringALockTest, TheUsersTimeoutComesBack) {
    const int signal = GetParam();
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const testdisplay::OwnServer server({"-screen", "0", "640x480x24", "-noreset"}, true);
    if (!server.pid) GTEST_SKIP() << "Xvfb is not installed or did not start";
    XClient own;
    ASSERT_TRUE(own.display);
    Saver saver{own.display};
    saver.set(300);
    // A tray that watches (only Alt+L locks), with the saver switched off.
    const auto watching = [&](int times) {
        return tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", times, 30000) &&
               waitFor([&] { return saver.timeout() == 0; }, 5000);
    };
    tray.installUser(600000);
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");  // no face opens it
    tray.start();
    ASSERT_TRUE(watching(1)) << tray.trayLog();
    own.pressAltL();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_TRUE(takesKeys(tray, screen, own)) << tray.unlockLog();

    int status = -1;
    kill(signal == SIGKILL ? tray.tray : -tray.tray, signal);
    ASSERT_TRUE(tray.waitForEnd(15000, status)) << tray.trayLog();
    EXPECT_EQ(saver.timeout(), signal == SIGKILL ? 0 : 300) << tray.trayLog();
    if (signal == SIGKILL) {
        tray.start();
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "A lock is in progress, waiting for its end...", 1, 30000))
            << tray.trayLog();
        EXPECT_EQ(occurrences(tray.trayLog(), "A screensaver is configured"), 2) << tray.trayLog();
    }

    own.type("s3cret");
    ASSERT_TRUE(waitFor([&] { return tray.screens().empty() && tray.keepers().empty(); }, 30000))
        << tray.unlockLog() << tray.trayLog();
    EXPECT_NE(tray.unlockLog().find("The password is valid"), std::string::npos) << tray.unlockLog();
    if (signal == SIGKILL) {
        // The new tray watches after the lock, the saver off, and puts it back at its end.
        ASSERT_TRUE(watching(2)) << tray.trayLog();
        EXPECT_EQ(saver.timeout(), 0);
    } else {
        EXPECT_EQ(saver.timeout(), 300) << tray.unlockLog();
        tray.start();
        ASSERT_TRUE(watching(2)) << tray.trayLog();
    }
    kill(tray.tray, SIGTERM);
    ASSERT_TRUE(tray.waitForEnd(15000, status)) << tray.trayLog();
    EXPECT_EQ(saver.timeout(), 300) << tray.trayLog();
}

INSTANTIATE_TEST_SUITE_P(Signals, TrayEndDuringALockTest, testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
