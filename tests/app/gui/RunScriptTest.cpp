// scripts/run.sh --test-password as a person runs it, through scripts/run_built.sh (the part of
// run.sh after the build) against this build, in a working folder of the test's: the test set-up's
// throw-away folder lasts as long as the program and the lock it started, however the script
// ends, and goes with the last of them; and what the script starts without a display ends with it.
#include "lock_guarantee_fixture.h"

namespace {

using std::chrono::steady_clock;

double secondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

class RunScriptTest : public LockGuaranteeTest {
protected:
    void SetUp() override {
        LockGuaranteeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
        GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
        script = pamtest::checkoutFile(TARVELO_PAM_SERVICE_FILE, "scripts/run_built.sh");
        ASSERT_FALSE(script.empty()) << TARVELO_PAM_SERVICE_FILE;
        // The sanitizers' runtimes beside the wrapper that the set-up preloads.
        for (const auto& [name, value] : pamtest::environment("", TARVELO_PAM_WRAPPER_LIBRARY))
            if (name == "ASAN_OPTIONS") tray.environment.emplace_back(name, value);
        // What the script and xvfb-run make in the temporary folder lies in the test's own.
        temp = tray.work + "/tmp";
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        tray.environment.emplace_back("TMPDIR", temp);
        tray.declareCamera("rate=15 sizes=320x240 fail=silent");  // no face opens the lock
#endif
    }
    void TearDown() override {
        // A script that runs on (a failure) ends as a logout ends it: with its whole group.
        if (tray.tray > 0) kill(-tray.tray, SIGTERM);
    }

    // The script in the tray's place, as a terminal starts it (a process group of its own), for the
    // enrolled user with that idle delay (ms), without those variables; its output goes to said().
    // Returns the test set-up's folder, as the script names it, once the tray watches; "" (a failure
    // said) when it does not.
    std::string runScript(unsigned idleDelay, const std::vector<std::string>& unset = {}) {
        tray.installUser(idleDelay);
        testutil::ChildExec exec = tray.command(script, {tray.bin, "--test-password", "s3cret"}, unset);
        exec.outputTo(tray.work + "/run.txt", {1, 2});
        tray.launch(exec);
        if (!tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) {
            ADD_FAILURE() << "the tray does not watch\n" << said() << tray.trayLog();
            return "";
        }
        const std::string text = said(), intro = "throw-away service in ";
        const size_t at = text.find(intro), end = text.find(",\n", at);
        if (at == std::string::npos || end == std::string::npos) {
            ADD_FAILURE() << "the script names no test set-up\n" << text;
            return "";
        }
        return text.substr(at + intro.size(), end - at - intro.size());
    }
    std::string said() { return readFile(tray.work + "/run.txt"); }

    // The script ends on that signal to its group; false (a failure said) when it does not.
    bool endScript(int signal) {
        kill(-tray.tray, signal);
        int status = -1;
        if (tray.waitForEnd(15000, status)) return true;
        ADD_FAILURE() << "the script runs on after " << sigabbrev_np(signal) << "\n" << said() << tray.trayLog();
        return false;
    }

    std::string script, temp;
};

// Ctrl+C (SIGINT to the script's group, as a terminal sends it) or the terminal's close (SIGHUP)
// during a lock ends the tray, not the lock and not the test set-up: an unlock screen started after
// the script's end takes the test password, and the set-up's folder goes once the lock has ended,
// with the waiter that removes it.
class RunScriptDuringALockTest : public RunScriptTest, public testing::WithParamInterface<int> {};

TEST_P(RunScriptDuringALockTest, TheTestPasswordOpensTheLockAndItsFolderGoesWithIt) {
    const std::string folder = runScript(600000);  // only Alt+L locks
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    x.pressAltL();
    pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_TRUE(takesKeys(tray, screen)) << tray.unlockLog();
    const std::vector<pid_t> keepers = tray.keepers();
    ASSERT_EQ(keepers.size(), 1u);

    ASSERT_TRUE(endScript(GetParam()));
    const auto ended = steady_clock::now();
    EXPECT_TRUE(x.coverOnTop({screen})) << "script ended";
    EXPECT_EQ(tray.keepers(), keepers);

    // The keeper's next screen, started after the script's end, still has the set-up.
    kill(screen, SIGKILL);
    const pid_t first = screen;
    screen = tray.waitForScreen(first, 2000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_TRUE(fs::is_directory(folder)) << "during the lock";
    typePassword(screen);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return tray.keepers().empty() && tray.screens().empty(); }, 30000))
        << tray.unlockLog() << said();
    const auto unlocked = steady_clock::now();
    EXPECT_NE(tray.unlockLog().find("The password is valid"), std::string::npos) << tray.unlockLog();
    EXPECT_FALSE(x.coverMapped());

    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder); }, 10000)) << folder;
    std::printf("the test set-up's folder went %.1f s after the script's end, %.1f s after the lock's\n",
                secondsSince(ended), secondsSince(unlocked));
    EXPECT_TRUE(waitFor([&] { return tray.running().empty(); }, 10000)) << tray.running().size() << " processes";
    EXPECT_EQ(said().find("PWRAP_ERROR"), std::string::npos) << said();
}

INSTANTIATE_TEST_SUITE_P(Signals, RunScriptDuringALockTest, testing::Values(SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Without a display the script runs the program on xvfb-run's server, in a session of its own, and
// follows its logs. Ctrl+C, without a lock or during one (the idle delay's), ends the program as its
// Exit does and then the server, and with it the lock; the script's status line is its last word, and
// nothing that it made or started is left: neither the test set-up's folder nor xvfb-run's, nor the
// server, the follower, the waiter, the tray or the lock's programs.
class RunScriptWithoutADisplayTest : public RunScriptTest, public testing::WithParamInterface<bool> {};

TEST_P(RunScriptWithoutADisplayTest, CtrlCEndsAllItStartedBeforeItsLastWord) {
    const bool locked = GetParam();
    const std::string folder = runScript(locked ? 1000 : 600000, {"DISPLAY"});
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    if (locked) {
        ASSERT_NE(tray.waitForScreen(0, 30000), 0) << tray.trayLog();
    }
    ASSERT_TRUE(endScript(SIGINT));
    const auto ended = steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder); }, 10000)) << folder;
    const double gone = secondsSince(ended);
    EXPECT_TRUE(waitFor([&] { return tray.running().empty(); }, 10000)) << tray.running().size() << " processes";
    std::printf("the test set-up's folder went %.1f s after the script's end, the last process %.1f s after\n", gone,
                secondsSince(ended));
    EXPECT_TRUE(fs::is_empty(temp)) << "xvfb-run's folder is left";
    const std::string text = said(), last = "\nTarvelo ended with status 0\n";
    EXPECT_TRUE(text.size() > last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0) << text;
    EXPECT_EQ(text.find("PWRAP_ERROR"), std::string::npos) << text;
}

// (X11's headers make "Bool" a macro.)
INSTANTIATE_TEST_SUITE_P(Locks, RunScriptWithoutADisplayTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "DuringALock" : "WithoutALock"; });

}  // namespace
