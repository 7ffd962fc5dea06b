// The lock's guarantees on the real program: the tray instance "Tarvelo", started as a person
// starts it in a home and working folder of its own, locks when a presence check cannot succeed
// (a damaged model, a camera that sends nothing: the check's watchdog ends it). Its unlock screens
// are then killed, crashed, asked to close by another X client, killed through the X server, left
// with their single-instance name taken and without a model: every time the lock stays (a new
// unlock screen within 2 s, the cover up, nothing adapted) until the user's face opens it and the
// tray watches again.
#include "lock_guarantee_fixture.h"

namespace {

TEST_F(LockGuaranteeTest, DamagedModelLocksAndNoKillCloseSquatOrMissingModelOpensTheLock) {
    tray.installUser();
    tray.damageModel();
    tray.declareCamera("rate=15 sizes=320x240");
    // The unlock screen's single-instance name is taken before the lock starts.
    HANDLE squatter = CreateMutexA(nullptr, TRUE, "Global\\Tarvelo_RunOnceUnlock");
    ASSERT_TRUE(squatter);
    const bool squatted = GetLastError() != ERROR_ALREADY_EXISTS;
    tray.start();

    // The presence check gets no verdict from the damaged model: its watchdog ends it (10 s after
    // the graph started, the idle delay being 1 s) and the session locks. (The wait allows for a
    // loaded machine.)
    pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    const std::string checked = tray.trayLog();
    EXPECT_NE(checked.find("ERROR: The presence check gave no result in time, it failed"), std::string::npos);
    EXPECT_NE(checked.find("Event: The presence check failed"), std::string::npos);
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Creation of the Unlock dialog...", 1, 5000));
    if (squatted) {
        EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log",
                                    "WARNING: Another unlock screen holds the single-instance name, showing this one "
                                    "anyway",
                                    1, 2000));
    }
    ReleaseMutex(squatter);
    CloseHandle(squatter);
    EXPECT_TRUE(x.screenCovered());

    guitest::screenshotScreen("lock_unlock_screen_damaged_model");
    kill(screen, SIGKILL);
    screen = expectStillLocked(screen, 1, "kill -9");
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << "the new unlock screen shows";
    kill(screen, SIGSEGV);
    screen = expectStillLocked(screen, 2, "kill -SEGV");

    // A close request from another client is refused; the screen runs on.
    const Window window = x.waitForWindowOf(screen, 5000);
    ASSERT_NE(window, 0u) << "no window of the unlock screen " << screen;
    x.requestClose(window);
    EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "WARNING: Close request refused, the session stays locked", 1,
                                3000));
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    // Dropping its X client ends the process: a new screen comes.
    x.killClient(window);
    screen = expectStillLocked(screen, 3, "X client killed");

    // Without a model the new screen takes the password only, and stays.
    std::remove(tray.model.c_str());
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << "the unlock screen shows";
    kill(screen, SIGKILL);
    screen = expectStillLocked(screen, 4, "missing model");
    EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "No user model found", 1, 3000));
    sleepMs(1000);
    guitest::screenshotScreen("lock_unlock_screen_without_model");
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    guitest::pump(10);

    // With the model back, the next screen knows the face: the lock ends, nothing is adapted, and
    // the tray watches again.
    tray.restoreModel();
    kill(screen, SIGKILL);
    screen = expectStillLocked(screen, 5, "before the face");
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 60000)) << tray.unlockLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Face authentified, confidence: ", 1, 1000));
    const std::string log = tray.trayLog();
    const size_t unlocked = log.find("Event: Session unlocked");
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "Restoration of the original desktop...", 1, 3000));
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of 1000ms...",
                                occurrences(log.substr(0, unlocked), "Starting the idle timer with a delay of 1000ms...") + 1,
                                5000));
    EXPECT_EQ(tray.trayLog().find("Must perform an adaptation of the user model!"), std::string::npos);
    EXPECT_EQ(readFile(tray.model), tray.goodModel);
    EXPECT_EQ(occurrences(tray.trayLog(), kRestarted), 5);
    EXPECT_TRUE(tray.trayAlive());
}

TEST_F(LockGuaranteeTest, SilentCameraLocksAndARunningScreenSaverHoldsNoCheckBack) {
    tray.installUser();
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    tray.start();
    // No frame ever comes: the watchdog fails the check and the session locks.
    pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_NE(tray.trayLog().find("ERROR: The presence check gave no result in time, it failed"), std::string::npos);

    // A killed screen whose successor sees the face: unlocked, and the tray's next check succeeds.
    tray.declareCamera("rate=15 sizes=320x240");
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Creation of the Unlock dialog...", 1, 5000));
    kill(screen, SIGKILL);
    screen = expectStillLocked(screen, 1, "kill -9");
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 60000)) << tray.unlockLog();
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "Event: The presence check was successful", 1, 30000));

    // A running saver puts no box up and holds no check back: the next check runs and passes, the
    // tray watches on, with no window of its own.
    x.forceScreenSaver(true);
    const bool said = tray.waitForLog("Tarvelo.log", "WARNING: The screensaver is running, checking the presence all the same...", 1, 30000);
    const int passed = occurrences(tray.trayLog(), "Event: The presence check was successful");
    const bool checked = tray.waitForLog("Tarvelo.log", "Event: The presence check was successful", passed + 1, 30000);
    const Window window = x.windowOf(tray.tray);
    x.forceScreenSaver(false);
    ASSERT_TRUE(said) << tray.trayLog();
    EXPECT_TRUE(checked) << tray.trayLog();
    EXPECT_EQ(window, 0u);
    EXPECT_TRUE(tray.trayAlive());
    EXPECT_EQ(tray.trayLog().find("Exiting the application..."), std::string::npos);
}

TEST_F(LockGuaranteeTest, TheAccountsPasswordOpensTheLock) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    tray.installUser();
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");  // no face can open it
    tray.start();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Creation of the Unlock dialog...", 1, 5000));
    openWithPassword(screen);
    EXPECT_EQ(tray.trayLog().find(kRestarted), std::string::npos);
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of 1000ms...", 2, 5000));
}

#ifdef TARVELO_PAM_WRAPPER_LIBRARY
// A password service that takes 7 s (a network logon offline, a fail delay): the check runs beside
// the screen's GUI thread, which beats on, so the keeper lets the screen be; the screen says that the
// check runs, takes no second password meanwhile, and the right password opens the lock.
TEST_F(LockGuaranteeTest, ASlowPasswordServiceStillOpensTheLock) {
    ASSERT_TRUE(tray.usePasswordCheck("s3cret", "auth required pam_exec.so quiet /bin/sleep 7\n"));
    const pid_t screen = lockWithoutFace();
    ASSERT_NE(screen, 0);
    typePassword(screen);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Check the password provided...", 1, 5000));
    guitest::screenshotScreen("lock_checking_password");
    x.type("again");  // Enter again while the check runs
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 60000)) << tray.unlockLog();
    EXPECT_NE(tray.unlockLog().find("The password is valid"), std::string::npos);
    EXPECT_EQ(occurrences(tray.unlockLog(), "Checking the password..."), 1);
    const std::string log = tray.trayLog();
    EXPECT_EQ(log.find("ERROR: The unlock screen does not answer, ending it..."), std::string::npos) << log;
    EXPECT_EQ(log.find(kRestarted), std::string::npos) << log;
    EXPECT_NE(log.find("The lock keeper ended with the status 86"), std::string::npos);
}

// A stack that asks a second question after the password (a one-time code): the question is not
// answered with the password, the screen says why in a sentence, and the lock stays.
TEST_F(LockGuaranteeTest, AStackThatAsksMoreThanThePasswordIsSaidAndTheLockStays) {
    ASSERT_TRUE(tray.usePasswordCheck("s3cret", "auth required pam_stress.so\n"));
    const pid_t screen = lockWithoutFace();
    ASSERT_NE(screen, 0);
    typePassword(screen);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log",
                                "ERROR: The account cannot log on (error 1385): This account's logon asks for more "
                                "than the password, which this screen cannot answer: use your face, or ask your "
                                "administrator to let the PAM service \"tarvelo\" take the password alone.",
                                1, 15000))
        << tray.unlockLog();
    ASSERT_TRUE(x.waitForWindowOf(screen, 5000));
    guitest::screenshotScreen("lock_logon_asks_more");
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    EXPECT_TRUE(x.coverOnTop({screen}));
    EXPECT_EQ(tray.trayLog().find("Event: Session unlocked"), std::string::npos);
}

// A stack that says 10,000 lines of 4,000 bytes at each password: the refusal's box comes at once
// with what was said cut to its bound, it fits the screen, the screen is not replaced, and the
// password then opens the lock. The account's local entry ("*" for root in CI) is not what the
// stack checks: the refusal is a wrong password's.
TEST_F(LockGuaranteeTest, AStackThatSaysTenThousandLinesLeavesTheScreenRunning) {
    const std::string said = tray.work + "/said";
    {
        std::ofstream out(said);
        const std::string line(4000, 'w');
        for (int i = 0; i < 10000; ++i) out << line << "\n";
    }
    ASSERT_TRUE(tray.usePasswordCheck("s3cret", "auth optional pam_echo.so file=" + said + "\n"));
    const pid_t screen = lockWithoutFace();
    ASSERT_NE(screen, 0);
    typePassword(screen, "wrong");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "The password isn't valid\n", 1, 10000)) << tray.unlockLog();
    Window box = 0;
    ASSERT_TRUE(waitFor([&] { return (box = x.windowTitled(screen, "Invalid password")) != 0; }, 10000))
        << tray.unlockLog() << tray.trayLog();
    XWindowAttributes shown;
    ASSERT_TRUE(XGetWindowAttributes(x.display, box, &shown));
    EXPECT_LT(shown.width, DisplayWidth(x.display, DefaultScreen(x.display))) << "the box fits the screen";
    EXPECT_LT(shown.height, DisplayHeight(x.display, DefaultScreen(x.display)));
    // For the screenshot only: a box just mapped may not be painted yet.
    const std::string mapped = x.contents(box);
    waitFor([&] { return x.contents(box) != mapped; }, 3000);
    guitest::screenshotScreen("lock_pam_says_much");
    EXPECT_EQ(tray.unlockLog().find("error 1331"), std::string::npos) << "a wrong password is said as wrong";
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    x.press(XKeysymToKeycode(x.display, XK_Return));  // closes the box
    ASSERT_TRUE(waitFor([&] { return x.windowTitled(screen, "Invalid password") == 0; }, 10000));
    openWithPassword(screen);
    const std::string log = tray.trayLog();
    EXPECT_EQ(log.find("ERROR: The unlock screen does not answer, ending it..."), std::string::npos) << log;
    EXPECT_EQ(log.find(kRestarted), std::string::npos) << log;
}
#endif

// A filter module of the installation missing: no presence check can start, so the session locks
// at the idle timeout; the unlock screen names the module where it would blame the camera, and the
// password opens the lock.
TEST_F(LockGuaranteeTest, AMissingModuleIsNamedAndThePasswordOpensTheLock) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    tray.installWithout("Palomir.ax");
    tray.installUser();
    tray.declareCamera("rate=15 sizes=320x240");
    tray.start();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "The face cannot open the lock now, password only", 1, 10000))
        << tray.unlockLog();
    EXPECT_NE(tray.unlockLog().find("Failed to load the module 'Palomir.ax'"), std::string::npos);
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u);
    guitest::screenshotScreen("lock_missing_module");
    openWithPassword(screen);
}

// Another program of the user's holds the registry hive's lock (where the Task Manager policy is
// written) through the whole lock: the unlock screen shows within 5 s of its start all the same,
// says the policy went unwritten, the keeper lets it be, the password opens the lock, and the hive
// is as it was.
TEST_F(LockGuaranteeTest, AHiveLockedByAnotherProgramHoldsNoScreenBack) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const std::string registry = tray.work + "/registry", hive = registry + "/HKEY_CURRENT_USER.reg";
    ASSERT_EQ(::mkdir(registry.c_str(), 0700), 0);
    const std::string before = "K\tControl Panel\nK\tControl Panel\\Desktop\n"
                               "V\tControl Panel\\Desktop\tScreenSaveTimeOut\t4\t58020000\n";
    std::ofstream(hive, std::ios::binary) << before;
    ASSERT_EQ(::chmod(hive.c_str(), 0600), 0);
    tray.environment.emplace_back("TARVELO_REGISTRY_DIR", registry);
    testutil::LockHolder holder(hive + ".lock");
    ASSERT_TRUE(holder.held);

    const pid_t screen = startLockedWithoutFace();
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_NE(x.waitForWindowOf(screen, 5000), 0u) << "no window within 5 s of the screen's start\n"
                                                   << tray.unlockLog();
    guitest::screenshotScreen("lock_hive_locked");
    EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log",
                                "WARNING: The Task Manager policy could not be written, showing this screen anyway", 1,
                                5000))
        << tray.unlockLog();
    openWithPassword(screen);
    EXPECT_EQ(tray.trayLog().find(kRestarted), std::string::npos);
    EXPECT_EQ(tray.trayLog().find("ERROR: The unlock screen does not answer, ending it..."), std::string::npos);
    EXPECT_EQ(readFile(hive), before);
    EXPECT_NE(readFile(tray.work + "/stderr.txt").find("is locked by another process, the change is refused"),
              std::string::npos);
}

// A configuration file at its size limit whose face detector model is gone: the start's check puts
// the shipped model's longer path in its place, and the save that would pass the limit is refused
// and said; the file stays as it was and readable, and the tray runs on with it.
TEST_F(LockGuaranteeTest, AConfigurationAtItsLimitIsKeptAndTheTrayRuns) {
    tray.installUser();
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    const std::string path = tray.work + "/.Tarvelo/Tarvelo.cfg";
    std::string text;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);)
        text += (line.compare(0, 6, "Model=") == 0 ? "Model=x" : line) + "\n";
    text += "[Notes]\nText=";
    ASSERT_LT(text.size(), kMaxConfigurationBytes);
    text += std::string(kMaxConfigurationBytes - 1 - text.size(), 'n') + "\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(readFile(path).size(), kMaxConfigurationBytes);

    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Creating the Systray icon...", 1, 20000)) << tray.trayLog();
    const std::string log = tray.trayLog();
    EXPECT_NE(log.find("The face detector model file don't exist anymore, will use another one"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: The configuration file " + path + " would be larger than " +
                       std::to_string(kMaxConfigurationBytes) + " bytes, it is not written"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR: Failed to save the upgraded configuration file of the user"), std::string::npos);
    EXPECT_TRUE(tray.trayAlive());
    EXPECT_TRUE(readFile(path) == text) << "the file is as it was";
    Configuration config;
    EXPECT_TRUE(config.load(path));
    EXPECT_EQ(config.detectorModel, "x");
}

// The tray's end (a kill, a crash, a termination) leaves the lock to its keeper: the cover stays on
// top, a killed unlock screen is back within 2 s, a tray started again waits for the lock instead
// of starting one, and the password ends the lock for it, the near miss adapted as after any
// password unlock.
class TrayEndTest : public LockGuaranteeTest, public testing::WithParamInterface<int> {};

TEST_P(TrayEndTest, TheLockOutlivesItsTray) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    pid_t screen = lockWithoutFace();
    ASSERT_NE(screen, 0);
    const std::vector<pid_t> keepers = tray.keepers();
    ASSERT_EQ(keepers.size(), 1u);

    // To the tray's whole group, as a session's end or a terminal's close sends it.
    kill(-tray.tray, GetParam());
    int status = -1;
    ASSERT_TRUE(tray.waitForEnd(15000, status)) << tray.trayLog();
    // A termination ends the tray as its Exit does, the keeper's lock going on without it.
    if (GetParam() == SIGTERM) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(tray.trayLog().find("Exiting the application..."), std::string::npos);
    }
    EXPECT_TRUE(x.coverOnTop({screen})) << "tray ended";
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});

    kill(screen, SIGKILL);
    const pid_t old = screen;
    screen = tray.waitForScreen(old, 2000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_TRUE(x.coverOnTop({old, screen})) << "unlock screen killed";
    EXPECT_EQ(tray.keepers(), keepers);

    // A new tray finds the lock and waits for it.
    const int waited = occurrences(tray.trayLog(), "A lock is in progress, waiting for its end...");
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "A lock is in progress, waiting for its end...", waited + 1, 10000));
    EXPECT_EQ(tray.keepers(), keepers);
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});

    // A near miss of this screen (planted once it showed, past its start-up's clean-up), which only
    // a password unlock adapts.
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
    const std::string images = fs::path(model).parent_path().parent_path().string() + "/images";
    fs::create_directories(images);
    std::ofstream(images + "/lastface.raw.pgm", std::ios::binary) << "P5\n2 2\n255\n" << std::string(4, '\x80');
    typePassword(screen);
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    const std::string log = tray.trayLog();
    EXPECT_NE(log.find("The lock in progress ended with the status 86"), std::string::npos);
    EXPECT_NE(log.find("Must perform an adaptation of the user model!"), std::string::npos);
    // The tray hears of the unlock from the keeper's status, which the keeper writes before it
    // takes its cover down and ends.
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return tray.keepers().empty() && tray.screens().empty(); }, 10000))
        << tray.keepers().size() << " keepers, " << tray.screens().size() << " screens";
    EXPECT_TRUE(tray.trayAlive());
}

INSTANTIATE_TEST_SUITE_P(Signals, TrayEndTest, testing::Values(SIGKILL, SIGTERM, SIGSEGV),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// What ends a terminal's or a session's programs ends neither the lock nor its keeper: the keeper
// shrugs the signals off, and an unlock screen so ended leaves with a status that opens nothing, the
// keeper's next screen coming within 2 s; the password still opens the lock.
TEST_F(LockGuaranteeTest, SignalsThatEndAProgramLeaveTheSessionLocked) {
    const bool password = usePassword();
    pid_t screen = lockWithoutFace();
    ASSERT_NE(screen, 0);
    const std::vector<pid_t> keepers = tray.keepers();
    ASSERT_EQ(keepers.size(), 1u);
    const std::string ended = "The unlock screen ended with the status ";
    int restarts = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        kill(keepers[0], signal);
        ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
        kill(screen, signal);
        screen = expectStillLocked(screen, ++restarts, sigabbrev_np(signal));
        ASSERT_NE(screen, 0);
        const std::string log = tray.trayLog();
        const size_t said = log.rfind(ended);
        ASSERT_NE(said, std::string::npos) << log;
        const int status = std::atoi(log.c_str() + said + ended.size());
        EXPECT_NE(status, 0);
        EXPECT_NE(status, 86);
    }
    EXPECT_EQ(tray.keepers(), keepers);
    EXPECT_TRUE(x.coverOnTop({screen}));
    if (password) openWithPassword(screen);
}

// A tray that covers the session itself (no keeper could start) does not end on a signal: its end
// would take the cover and the unlock screens with it. It says so, keeps the lock (a screen ended by
// the same signal to its group comes back), and ends as Exit does once the password opens it.
TEST_F(LockGuaranteeTest, ASignalEndsATrayThatHoldsTheLockItselfOnlyOnceItIsOpen) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    ASSERT_FALSE(startWithoutKeeper().empty());
    x.pressAltL();
    pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    waitForKeys(screen);
    ASSERT_FALSE(HasFatalFailure());

    kill(-tray.tray, SIGTERM);
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log",
                                "WARNING: No lock keeper holds the lock yet, ending once one does or the session is "
                                "unlocked",
                                1, 10000))
        << tray.trayLog();
    screen = tray.waitForScreen(screen, 2000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_TRUE(x.screenCovered());
    EXPECT_TRUE(tray.trayAlive());
    typePassword(screen);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Exiting the application...", 1, 15000)) << tray.trayLog();
    int status = -1;
    EXPECT_TRUE(tray.waitForEnd(10000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = tray.trayLog();
    EXPECT_LT(log.find("Event: Session unlocked"), log.find("Exiting the application..."));
    EXPECT_FALSE(x.coverMapped());
}

// Ctrl+C, a terminal's close and a session's end (SIGINT, SIGHUP, SIGTERM to the tray's group) end
// the tray as its Exit does: while it watches, while a new user's settings dialog runs modally at
// start, and in the check that a running screen saver held not back. The X screen saver, switched
// off at start, has the timeout it had before. On a server of its own, whose setting no other test
// reads.
enum class TrayState { Watching, InTheSettingsDialog, AfterTheScreenSaverRan };

class TraySignalTest : public testing::TestWithParam<std::tuple<int, TrayState>> {};

TEST_P(TraySignalTest, TheScreenSaverComesBack) {
    const auto [signal, state] = GetParam();
    const bool enrolled = state != TrayState::InTheSettingsDialog;
    if (enrolled && (guitest::replayCameraName().empty() || enrolledHome().empty()))
        GTEST_SKIP() << "no model could be enrolled from the replay camera";
    // Before the clients below: it ends after them.
    const testdisplay::OwnServer server({"-screen", "0", "640x480x24", "-noreset"}, false);
    if (!server.pid) GTEST_SKIP() << "Xvfb is not installed or did not start";
    const std::string& display = server.display;
    {
        XClient own(display.c_str());
        ASSERT_TRUE(own.display);
        const auto saverTimeout = [&] {
            int timeout = -1, interval = 0, blanking = 0, exposures = 0;
            XGetScreenSaver(own.display, &timeout, &interval, &blanking, &exposures);
            return timeout;
        };
        XSetScreenSaver(own.display, 420, 600, DefaultBlanking, DefaultExposures);
        XSync(own.display, False);
        RealTray real;
        real.environment.push_back({"DISPLAY", display});
        if (enrolled) {
            // The saver is found at the first check, a second after start.
            real.installUser(state == TrayState::Watching ? 600000 : 1000);
            real.declareCamera("rate=15 sizes=320x240");
        }
        real.start();
        ASSERT_TRUE(waitFor([&] { return saverTimeout() == 0; }, 30000)) << real.trayLog();
        switch (state) {
        case TrayState::Watching:
            ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000))
                << real.trayLog();
            break;
        case TrayState::InTheSettingsDialog:
            ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Displaying 'Settings' dialog...", 1, 30000) &&
                        own.waitForWindowOf(real.tray, 10000))
                << real.trayLog();
            break;
        case TrayState::AfterTheScreenSaverRan:
            own.forceScreenSaver(true);
            ASSERT_TRUE(real.waitForLog("Tarvelo.log", "WARNING: The screensaver is running, checking the presence all the same...", 1,
                                        30000))
                << real.trayLog();
            own.forceScreenSaver(false);
            break;
        }

        kill(-real.tray, signal);
        int status = -1;
        EXPECT_TRUE(real.waitForEnd(15000, status)) << real.trayLog();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string log = real.trayLog();
        EXPECT_NE(log.find(std::string("Event: Signal SIG") + sigabbrev_np(signal) + " received"), std::string::npos)
            << log;
        EXPECT_NE(log.find("Enabling the screensaver..."), std::string::npos) << log;
        EXPECT_EQ(saverTimeout(), 420);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, TraySignalTest,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP),
                                          testing::Values(TrayState::Watching, TrayState::InTheSettingsDialog,
                                                          TrayState::AfterTheScreenSaverRan)),
                         [](const testing::TestParamInfo<std::tuple<int, TrayState>>& info) {
                             const TrayState state = std::get<1>(info.param);
                             return std::string(sigabbrev_np(std::get<0>(info.param))) +
                                    (state == TrayState::Watching              ? "_Watching"
                                     : state == TrayState::InTheSettingsDialog ? "_InTheSettingsDialog"
                                                                               : "_AfterTheScreenSaverRan");
                         });

// The keeper killed under a tray that waits for its lock: no status, so that tray locks again with
// a keeper of its own; the dead keeper's screen ends, and the password opens the new lock.
TEST_F(LockGuaranteeTest, AKilledKeeperLeavesTheSessionLocked) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const pid_t first = lockedAndAwaited();
    ASSERT_NE(first, 0);

    const std::vector<pid_t> killed = tray.keepers();
    ASSERT_EQ(killed.size(), 1u);
    kill(killed[0], SIGKILL);
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "The lock in progress ended with the status 1", 1, 5000))
        << tray.trayLog();
    const pid_t screen = tray.waitForScreen(first, 10000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    const std::vector<pid_t> keeper = tray.keepers();
    ASSERT_EQ(keeper.size(), 1u);
    EXPECT_NE(keeper, killed);
    expectHandedOver();
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
    EXPECT_TRUE(x.coverOnTop({screen}));
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    typePassword(screen);
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    EXPECT_NE(tray.trayLog().find("The lock keeper ended with the status 86"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
}

// The tray in a runtime folder of its own (made here, so that a test can plant names in it before
// the start); the account's names folder there, "" (a failure said) when it could not be made.
std::string ownRuntime(RealTray& tray) {
    const std::string runtime = tray.work + "/runtime", names = runtime + "/tarvelo-mutex";
    EXPECT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    EXPECT_EQ(::mkdir(names.c_str(), 0700), 0);
    tray.environment.push_back({"XDG_RUNTIME_DIR", runtime});
    return fs::is_directory(names) ? names : "";
}
// The path of the lock's status in that names folder.
std::string statusIn(const std::string& names) { return names + "/Tarvelo_lock.status"; }

// A FIFO at a name the keeper once wrote through: the status's old fixed temporary name (there
// before the lock starts, when the keeper writes "still locked"), or the held-keyboard note (planted
// once the keeper removed the old one, with a keyboard held so that the keeper leaves its note). No
// keeper waits on it: a screen starts, the password opens, and the note reaches the tray.
struct FifoAtName {
    const char* name;
    const char* suffix;  // after the status's path
    bool keyboardHeld;
};
void PrintTo(const FifoAtName& c, std::ostream* out) { *out << c.name; }

class FifoAtNameTest : public LockGuaranteeTest, public testing::WithParamInterface<FifoAtName> {};

TEST_P(FifoAtNameTest, NoKeeperWaitsOnItAndThePasswordOpens) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const std::string fifo = statusIn(ownRuntime(tray)) + GetParam().suffix;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<xclients::KeyboardHolder> holder;
    if (GetParam().keyboardHeld) {
        holder = std::make_unique<xclients::KeyboardHolder>(false);
        ASSERT_TRUE(holder->holds());
    }
    const pid_t screen = lockWithoutFace();
    ASSERT_NE(screen, 0);
    struct stat st;
    if (::lstat(fifo.c_str(), &st) != 0) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    if (holder) {
        ASSERT_TRUE(tray.waitForLog(
            "Tarvelo.log", "ERROR: Another program holds the keyboard, the lock cannot take it", 1, 10000))
            << tray.trayLog();
        holder->release();
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "The lock holds the keyboard again", 1, 10000))
            << tray.trayLog();
    }
    openWithPassword(screen);
    EXPECT_EQ(tray.trayLog().find("The lock keeper cannot write"), std::string::npos) << tray.trayLog();
    EXPECT_EQ(tray.trayLog().find("WARNING: Another program held the keyboard during the lock") !=
                  std::string::npos,
              GetParam().keyboardHeld)
        << tray.trayLog();
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Names, FifoAtNameTest,
                         testing::Values(FifoAtName{"StatusTemporaryName", ".new", false},
                                         FifoAtName{"HeldKeyboardNote", ".keyboard", true}),
                         [](const testing::TestParamInfo<FifoAtName>& info) {
                             return std::string(info.param.name);
                         });

// What a tray waiting for another tray's lock finds as its status when that lock's keeper is killed:
// a FIFO or a link to /dev/zero. It reads it without waiting and within a few bytes: it says so,
// locks again with a keeper of its own within 2 s, its peak memory grows by less than 100 MB, and
// the password opens the new lock.
struct PlantedStatus {
    const char* name;
    std::function<int(const char*)> plant;  // 0 once made at that path
};
void PrintTo(const PlantedStatus& c, std::ostream* out) { *out << c.name; }

class PlantedStatusTest : public LockGuaranteeTest, public testing::WithParamInterface<PlantedStatus> {};

TEST_P(PlantedStatusTest, AWaitingTrayLocksAgain) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const std::string status = statusIn(ownRuntime(tray));
    const pid_t first = lockedAndAwaited();
    ASSERT_NE(first, 0);
    // In place of the "still locked" the keeper wrote when its cover came up.
    const std::string planted = status + ".planted";
    ASSERT_EQ(GetParam().plant(planted.c_str()), 0);
    ASSERT_EQ(::rename(planted.c_str(), status.c_str()), 0);
    const std::vector<pid_t> killed = tray.keepers();
    ASSERT_EQ(killed.size(), 1u);
    const std::string trayProcess = std::to_string(tray.tray);
    // The peak from here on: the tray's start and first lock may have set it higher than this step.
    EXPECT_TRUE(testutil::resetPeak(trayProcess));
    const long peakBefore = testutil::statusKiB("VmHWM", trayProcess);

    kill(killed[0], SIGKILL);
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "The lock in progress ended with the status 1", 1, 2000))
        << tray.trayLog();
    EXPECT_TRUE(waitFor([&] { return tray.keeperOtherThan(killed[0]) != 0; }, 2000))
        << tray.trayLog();
    EXPECT_NE(tray.trayLog().find("WARNING: The status of the lock in progress " + status +
                                  " is not a regular file, it is no unlock"),
              std::string::npos)
        << tray.trayLog();
    EXPECT_LT(testutil::statusKiB("VmHWM", trayProcess) - peakBefore, 100 * 1024);
    const pid_t screen = tray.waitForScreen(first, 10000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    openWithPassword(screen);
    EXPECT_NE(tray.trayLog().find("The lock keeper ended with the status 86"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlantedStatusTest,
    testing::Values(PlantedStatus{"Fifo", [](const char* at) { return ::mkfifo(at, 0600); }},
                    PlantedStatus{"LinkToDevZero",
                                  [](const char* at) { return ::symlink("/dev/zero", at); }}),
    [](const testing::TestParamInfo<PlantedStatus>& info) { return std::string(info.param.name); });

// Every process of a lock killed (tray, unlock screen, keeper): the dead keeper's cover stays and
// the session stays covered; the next tray locks at once, and the password opens the lock.
TEST_F(LockGuaranteeTest, ALockWhoseEveryProcessDiedIsLockedAgainByTheNextTray) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const pid_t first = lockWithoutFace();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(waitFor([&] { return x.coverOnTop({first}); }, 10000));
    kill(tray.tray, SIGKILL);
    ASSERT_EQ(waitpid(tray.tray, nullptr, 0), tray.tray);
    tray.killLock();
    ASSERT_TRUE(waitFor([&] { return tray.screens().empty() && tray.keepers().empty(); }, 10000));
    EXPECT_TRUE(x.coverMapped());
    EXPECT_TRUE(x.screenCovered());

    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "WARNING: A lock's cover was left without its processes, locking again...",
                                1, 30000))
        << tray.trayLog();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    openWithPassword(screen);
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
}

// The X server of a lock ends (killed, as a session's server that crashes): the tray and the unlock
// screen go with it, the keeper ends within 15 s (its log says why, its status that its server went)
// leaving no unlock screen, and a tray of the account started at once on a new X server (the keeper
// still runs) is not held by that lock: it watches, its idle timer armed, within 20 s.
TEST_F(LockGuaranteeTest, AKeeperEndsWithItsXServerAndATrayOnANewOneWatches) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    auto gone = std::make_unique<testdisplay::OwnServer>(
        std::vector<const char*>{"-screen", "0", "640x480x24", "-noreset"}, true);
    ASSERT_NE(gone->pid, 0) << "Xvfb";
    tray.installUser(600000);  // only the hotkey locks
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();
    pid_t keeper = 0;
    {
        XClient on;  // closed before its server goes
        ASSERT_TRUE(on.display);
        on.pressAltL();
        ASSERT_NE(tray.waitForScreen(0, 30000), 0) << tray.trayLog();
        ASSERT_TRUE(waitFor(
            [&] {
                const std::vector<pid_t> keepers = tray.keepers();
                keeper = keepers.size() == 1 ? keepers[0] : 0;
                return keeper && tray.keeperCoverUp(keeper);
            },
            30000))
            << tray.trayLog();
    }
    // The new session's server comes up before the old one goes, so it has a display of its own.
    testdisplay::OwnServer next({"-screen", "0", "640x480x24", "-noreset"}, false);
    ASSERT_NE(next.pid, 0) << "Xvfb";
    ::kill(gone->pid, SIGKILL);
    ::waitpid(gone->pid, nullptr, 0);
    gone->pid = 0;
    const auto killedAt = std::chrono::steady_clock::now();
    int status = 0;
    EXPECT_TRUE(tray.waitForEnd(10000, status)) << "the tray outlived its X server";
    tray.environment.push_back({"DISPLAY", next.display});
    tray.start();
    EXPECT_TRUE(waitFor([&] { return procStat(keeper).state == 0 || procStat(keeper).state == 'Z'; }, 15000))
        << tray.trayLog();
    std::printf("the keeper ended %lld ms after its X server\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - killedAt)
                                           .count()));
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "ERROR: The X server of the lock is gone", 1, 1000)) << tray.trayLog();
    EXPECT_TRUE(waitFor([&] { return tray.screens().empty(); }, 5000));
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 2, 20000)) << tray.trayLog();
    EXPECT_EQ(tray.keepers(), std::vector<pid_t>{}) << "the new tray locked";
    tray.stop();
}

// A stopped unlock screen (as one whose GUI thread is stuck) stops beating: its keeper ends it and
// starts another, the cover held meanwhile, and the password works in the new one.
TEST_F(LockGuaranteeTest, AStoppedUnlockScreenIsReplaced) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const pid_t stopped = lockTakingKeys();  // past its start-up, which has a longer limit
    ASSERT_NE(stopped, 0);

    kill(stopped, SIGSTOP);
    // Ended 5 s after its last beat (a second before the stop at most); the wait allows for a
    // loaded machine.
    const pid_t screen = tray.waitForScreen(stopped, 15000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "ERROR: The unlock screen does not answer, ending it...", 1, 1000));
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    EXPECT_TRUE(x.coverOnTop({stopped, screen}));
    typePassword(screen);
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    EXPECT_NE(tray.trayLog().find("The lock keeper ended with the status 86"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return !x.coverMapped(); }, 10000));
}

// A stopped keeper (as a hung one) stops beating to its tray: the tray ends it with SIGKILL after 5 s
// and starts another at once; the stopped keeper's screen ends with it, the new keeper's screen
// shows over its cover, and the password typed there opens the lock.
TEST_F(LockGuaranteeTest, AStoppedKeeperIsReplacedAndThePasswordOpensTheLock) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const pid_t first = lockWithoutFace();
    ASSERT_NE(first, 0);
    const std::vector<pid_t> stopped = tray.keepers();
    ASSERT_EQ(stopped.size(), 1u);

    kill(stopped[0], SIGSTOP);
    // The waits allow for a loaded machine.
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "ERROR: The lock keeper does not answer, ending it...", 1, 15000))
        << tray.trayLog();
    std::vector<pid_t> keeper;
    waitFor([&] { return (keeper = tray.keepers()).size() == 1 && keeper != stopped; }, 2000);
    ASSERT_EQ(keeper.size(), 1u) << "replaced within 2 s\n" << tray.trayLog();
    EXPECT_NE(keeper, stopped);
    EXPECT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the lock keeper...", 2, 1000));
    const pid_t screen = tray.waitForScreen(first, 10000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
    EXPECT_TRUE(x.coverOnTop({first, screen}));
    expectHandedOver();
    typePassword(screen);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    EXPECT_NE(tray.trayLog().find("The lock keeper ended with the status 86"), std::string::npos);
    EXPECT_FALSE(x.coverMapped());
    EXPECT_TRUE(tray.keepers().empty());
    EXPECT_TRUE(tray.trayAlive());
}

// No lock keeper in the bin folder: Alt+L still covers the session, the tray runs the unlock screen
// itself (both say why, the tray once however often it tries), a killed screen is back with the
// cover held, and once a keeper can start again the tray hands the lock to it at the next screen's
// end; the password opens the lock.
TEST_F(LockGuaranteeTest, WithoutItsKeeperTheTrayCoversAndThePasswordOpensTheLock) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const std::string ownBin = startWithoutKeeper();
    ASSERT_FALSE(ownBin.empty());
    // The tray's own cover takes the input before its first pixel, as the keeper's does.
    std::unique_ptr<xclients::KeyCounter> focused(new xclients::KeyCounter(true));
    x.pressAltL();
    std::unique_ptr<xclients::KeyFlood> flood(new xclients::KeyFlood(XK_Shift_L));
    pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
    flood.reset();
    focused->settle();
    EXPECT_EQ(focused->keysUnderCover(), 0);
    focused.reset();
    EXPECT_TRUE(x.coverOnTop({screen}));
    EXPECT_TRUE(x.screenCovered());
    EXPECT_TRUE(tray.keepers().empty());
    const std::string failed = "ERROR: Failed to start the lock keeper: the program was not found";
    EXPECT_NE(tray.trayLog().find(failed), std::string::npos) << tray.trayLog();
    EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log",
                                "WARNING: The lock keeper could not start (the program was not found), so Tarvelo "
                                "holds this lock itself.",
                                1, 10000))
        << tray.unlockLog();
    // The flood's keys reached the screen (which says when a password begins, not per key).
    EXPECT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Event: KeyDown", 1, 10000)) << tray.unlockLog();
    guitest::screenshotScreen("lock_without_keeper");

    // A killed screen: the keeper is tried again (and said to fail no more than once a minute), a
    // new screen comes within 2 s, the cover held meanwhile.
    kill(screen, SIGKILL);
    const pid_t killed = screen;
    screen = tray.waitForScreen(killed, 2000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_TRUE(x.screenCovered());
    EXPECT_EQ(occurrences(tray.trayLog(), "ERROR: Failed to start the lock keeper"), 1) << tray.trayLog();
    EXPECT_EQ(tray.trayLog().find("Event: Session unlocked"), std::string::npos);

    // The keeper back in the bin folder: at this screen's end the tray starts it and leaves the
    // lock to it.
    fs::create_symlink(tray.bin + "/TarveloKeeper", ownBin + "/TarveloKeeper");
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
    kill(screen, SIGKILL);
    screen = tray.waitForScreen(screen, 10000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    const std::vector<pid_t> keeper = tray.keepers();
    EXPECT_EQ(keeper.size(), 1u) << tray.trayLog();
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
    EXPECT_TRUE(x.coverOnTop({screen}));
    typePassword(screen);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    EXPECT_NE(tray.trayLog().find("The lock keeper ended with the status 86"), std::string::npos) << tray.trayLog();
    EXPECT_FALSE(x.coverMapped());
    EXPECT_TRUE(tray.screens().empty());
    EXPECT_TRUE(tray.trayAlive());
}

// The shipped world model gone: nothing of the user's is deleted or changed, the tray and the
// unlock screen say what is missing, the user's face (in front of the camera) cannot open the lock,
// and the password does.
TEST_F(LockGuaranteeTest, AMissingWorldModelKeepsTheUsersFilesAndThePasswordOpensTheLock) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    ASSERT_TRUE(tray.usePasswordCheck("s3cret"));
    tray.installUser();
    tray.removeShippedWorldModel();
    const std::map<std::string, std::string> before = tray.userFiles();
    ASSERT_GE(before.size(), 4u) << "model, face list, crops, identity";
    tray.declareCamera("rate=15 sizes=320x240");
    tray.start();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    const std::string started = tray.trayLog();
    EXPECT_NE(started.find("WARNING: The face verificator world model file don't exist anymore, the user model is kept "
                           "and faces are not checked"),
              std::string::npos)
        << started;
    EXPECT_EQ(started.find("Clear the user model..."), std::string::npos);
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "is missing, faces are not checked", 1, 5000)) << tray.unlockLog();
    EXPECT_EQ(tray.unlockLog().find("Creation of the detection logic..."), std::string::npos) << "no face check runs";
    sleepMs(1000);
    guitest::screenshotScreen("lock_unlock_screen_world_model_missing");
    typePassword(screen, "s3cret");
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    EXPECT_NE(tray.unlockLog().find("The password is valid"), std::string::npos);
    EXPECT_EQ(tray.userFiles(), before) << "nothing of the user's was deleted or written";
#endif
}

// A model file cut short: the unlock screen says the face cannot open this lock (no face check
// shown as if it ran), the password opens it, and the file stays as it was.
TEST_F(LockGuaranteeTest, ATruncatedModelIsSaidSoAndThePasswordOpensTheLock) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    ASSERT_TRUE(tray.usePasswordCheck("s3cret"));
    tray.installUser();
    tray.truncateModel();
    const std::string truncated = readFile(tray.model);
    tray.declareCamera("rate=15 sizes=320x240");
    tray.start();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    const std::string unreadable = "ERROR: The user model '" + tray.model + "' cannot be read, faces are not checked";
    EXPECT_NE(tray.trayLog().find(unreadable), std::string::npos) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", unreadable, 1, 5000)) << tray.unlockLog();
    EXPECT_EQ(tray.unlockLog().find("Creation of the detection logic..."), std::string::npos) << "no face check runs";
    sleepMs(1000);
    guitest::screenshotScreen("lock_unlock_screen_truncated_model");
    typePassword(screen, "s3cret");
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    EXPECT_EQ(readFile(tray.model), truncated) << "neither deleted nor adapted";
    EXPECT_FALSE(fs::exists(tray.model + ".bad")) << "kept aside only when a new model is written";
#endif
}

// A camera whose frames declare 65500x65500 (the frame that once ended the program: decoded as
// declared it needs 12.9 GB) while the presence check and then the unlock screen run: each run of
// them is dropped with one line, neither process ends (the screen is never started again), and
// the account's password opens the lock. The replay camera plays JPEG frames through the decoding
// of a webcam's MJPEG stream; one grey frame among them gives the camera its 320x240 size.
TEST_F(LockGuaranteeTest, FramesDeclaringAHugeSizeLeaveTheScreenRunningAndThePasswordOpensTheLock) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    ASSERT_TRUE(tray.usePasswordCheck("s3cret"));
    tray.installUser();
    const std::string frames = greyFrames();
    const std::vector<uint8_t> huge = testutil::hugeDeclaredJpegFrame();
    for (int i = 1; i < 30; ++i)
        std::ofstream(frames + "/f" + std::to_string(100 + i) + ".jpg", std::ios::binary)
            << std::string(huge.begin(), huge.end());
    tray.declareCamera("rate=15", frames);
    tray.start();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Creation of the Unlock dialog...", 1, 5000));
    // Two runs of the bad frames go by the screen's camera (the loop lasts 2 s).
    const std::string dropped =
        "camera '" + guitest::replayCameraName() +
        "': dropping damaged frames: the frame declares 65500x65500, the stream is 320x240";
    const int before = occurrences(readFile(tray.work + "/stderr.txt"), dropped);
    EXPECT_TRUE(tray.waitForLog("stderr.txt", dropped, before + 2, 15000)) << readFile(tray.work + "/stderr.txt");
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    openWithPassword(screen);
    EXPECT_EQ(tray.trayLog().find(kRestarted), std::string::npos);
    EXPECT_TRUE(tray.trayAlive());
#endif
}

// A camera that goes away while the unlock screen runs (its stream aborts, as an unplugged webcam's
// does): the screen says so and runs on, and the account's password opens the lock.
TEST_F(LockGuaranteeTest, ACameraLostDuringTheLockIsShownAndThePasswordOpensTheLock) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    ASSERT_TRUE(tray.usePasswordCheck("s3cret"));
    tray.installUser();
    // Two seconds of a grey picture, then the camera goes away: the presence check gets no
    // verdict and the session locks; the unlock screen's camera goes the same way.
    tray.declareCamera("rate=15 fail=lost", greyFrames());
    tray.start();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "ERROR: The camera stopped streaming (0X", 1, 20000))
        << tray.unlockLog();
    sleepMs(500);
    guitest::screenshotScreen("lock_unlock_screen_camera_lost");
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    openWithPassword(screen);
    EXPECT_EQ(tray.trayLog().find(kRestarted), std::string::npos);
    EXPECT_TRUE(tray.trayAlive());
#endif
}

TEST_F(LockGuaranteeTest, UnusableCameraLocksAtTheIdleTimeoutAndThePasswordOpens) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    // A camera held by another program, and one whose folder lost its frames after start-up (it is
    // no longer among the devices): the presence check cannot start; a camera that runs but sends
    // nothing: the check gives no verdict. The idle timeout locks all the same, the tray says so
    // once, the screen says why the face cannot open it, and the password does.
    struct Case {
        const char* what;
        const char* options;
        bool frameless;
        const char* trayFailure;
        const char* screenFailure;
        bool checkStarts;
        const char* screenshot;
    };
    for (const Case& c :
         {Case{"busy camera", "rate=15 sizes=320x240 fail=busy", false, "ERROR: Failed to start the graph manager",
               "Failed to start the graph manager", false, "lock_camera_busy"},
          Case{"camera without frames", "rate=15 sizes=320x240", true, "ERROR: Failed to create the graph manager",
               "Failed to create the graph manager", false, "lock_camera_without_frames"},
          Case{"silent camera", "rate=15 sizes=320x240 fail=silent", false,
               "ERROR: The presence check gave no result in time, it failed",
               "ERROR: The verification gave no result in time", true, "lock_camera_silent"}}) {
        RealTray real;
        ASSERT_TRUE(real.usePasswordCheck("s3cret"));
        real.installUser();
        real.declareCamera(c.frameless ? "rate=15 sizes=320x240" : c.options);
        real.start();
        if (c.frameless) {
            // Watched once with the frames there; then the folder is empty.
            ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Event: The presence check was successful", 1, 30000))
                << c.what << "\n" << real.trayLog();
            const std::string empty = real.work + "/no-frames";
            ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
            real.declareCamera(c.options, empty);
        }
        for (int lock = 1; lock <= 2; ++lock) {
            const pid_t screen = real.waitForScreen(0, 30000);
            ASSERT_NE(screen, 0) << c.what << "\n" << real.trayLog();
            EXPECT_TRUE(x.screenCovered()) << c.what;
            ASSERT_TRUE(real.waitForLog("Tarvelo_unlock.log", "The face cannot open the lock now, password only", lock,
                                        30000))
                << c.what << "\n" << real.unlockLog();
            const std::string tray = real.trayLog();
            EXPECT_GE(occurrences(tray, c.trayFailure), lock) << c.what;
            EXPECT_EQ(occurrences(tray, "ERROR: The presence of the user cannot be checked, locking the session..."),
                      c.checkStarts ? 0 : lock)
                << c.what;
            EXPECT_GE(occurrences(real.unlockLog(), c.screenFailure), lock) << c.what;
            if (lock == 1) guitest::screenshotScreen(c.screenshot);
            ASSERT_TRUE(typePassword(real, screen, "s3cret")) << c.what << "\n" << real.unlockLog();
            ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", lock, 10000))
                << c.what << "\n" << real.unlockLog();
            // The next lock's screen must not be taken for this one.
            ASSERT_TRUE(waitFor([&] { return real.screens().empty(); }, 30000)) << c.what;
        }
        // Told once, though the session locked twice for it.
        EXPECT_EQ(occurrences(real.trayLog(), "WARNING: The camera cannot be used, telling the user"), 1) << c.what;
        EXPECT_EQ(real.trayLog().find(kRestarted), std::string::npos) << c.what;
        EXPECT_TRUE(real.trayAlive()) << c.what;
    }
#endif
}

// The configured camera unplugged (or renamed by its driver) while another one is there, at
// start-up: the configured camera is kept and nothing of the user's changes, byte for byte, during
// the start and after the tray's end; the user is told.
TEST_F(LockGuaranteeTest, AMissingConfiguredCameraCostsTheUserNothing) {
    tray.installUser(600000);
    const std::map<std::string, std::string> before = tray.userFiles();
    ASSERT_GE(before.size(), 4u) << "model, face list, crops, identity";
    std::ofstream(tray.work + "/cameras.txt")
        << "Laptop Camera | " << testdata::dataDir() << "/video/00/1 | rate=15 sizes=320x240\n";
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();
    const std::string log = tray.trayLog();
    EXPECT_NE(log.find("WARNING: The camera '" + guitest::replayCameraName() +
                       "' is not connected, it is kept with the user model"),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.find("Showing a balloon on the systray icon...") != std::string::npos ||
                log.find("ERROR: Failed to show a balloon on the systray icon") != std::string::npos)
        << log;
    EXPECT_EQ(log.find("Selecting the default camera..."), std::string::npos) << log;
    EXPECT_EQ(tray.userFiles(), before) << "the user's files changed at start-up";
    tray.stop();
    EXPECT_EQ(tray.userFiles(), before) << "the user's files changed while the tray ran";
}

TEST_F(LockGuaranteeTest, AltLLocksWithTheCameraGoneAndThePasswordOpens) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    // Alt+L used to refuse to lock once the chosen camera was gone: the user walked away from an
    // open session. The idle delay is long, so that only the hotkey can lock here.
    RealTray real;
    ASSERT_TRUE(real.usePasswordCheck("s3cret"));
    real.installUser(600000);
    real.declareCamera("rate=15 sizes=320x240");
    real.start();
    ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << real.trayLog();
    // The camera unplugged: no longer among the devices.
    std::ofstream(real.work + "/cameras.new") << "";
    fs::rename(real.work + "/cameras.new", real.work + "/cameras.txt");
    x.pressAltL();
    ASSERT_TRUE(real.waitForLog("Tarvelo.log", "WARNING: The camera isn't available anymore", 1, 10000)) << real.trayLog();
    const pid_t screen = real.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << real.trayLog();
    EXPECT_TRUE(x.screenCovered());
    ASSERT_TRUE(real.waitForLog("Tarvelo_unlock.log", "The face cannot open the lock now, password only", 1, 30000))
        << real.unlockLog();
    ASSERT_TRUE(typePassword(real, screen, "s3cret")) << real.unlockLog();
    EXPECT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << real.unlockLog();
    EXPECT_TRUE(real.trayAlive());
#endif
}

// Another account made the account's names folder first (here root plants one of another owner in
// the runtime folder; under /tmp any account can): the tray passes it over for a folder of its own,
// runs, locks on Alt+L with its keeper, and the password opens the lock; a second tray of the
// account finds the first one's name in that same folder and ends at once.
TEST_F(LockGuaranteeTest, ANamesFolderOfAnotherOwnerIsPassedOverAndTheLockHolds) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    if (geteuid() != 0) GTEST_SKIP() << "making a folder of another owner needs root";
    ASSERT_TRUE(usePassword());
    const std::string planted = ownRuntime(tray), runtime = tray.work + "/runtime";
    ASSERT_FALSE(planted.empty());
    ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);
    tray.installUser(600000);
    tray.declareCamera("rate=15 sizes=320x240", greyFrames());
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();
    EXPECT_NE(readFile(tray.work + "/stderr.txt").find("the names folder " + planted + " is not this account's own"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(runtime + "/tarvelo-mutex-1/Global.Tarvelo_RunOnce"));

    const testutil::ChildExec program = tray.program({});
    const pid_t second = fork();
    if (second == 0) {
        if (chdir(tray.work.c_str()) != 0) _exit(126);
        program.run();
    }
    int status = 0;
    for (int i = 0; i < 600 && waitpid(second, &status, WNOHANG) == 0; ++i) sleepMs(50);
    if (waitpid(second, &status, WNOHANG) == 0) {
        ADD_FAILURE() << "a second tray of the account runs beside the first";
        kill(second, SIGKILL);
        waitpid(second, &status, 0);
    }
    EXPECT_EQ(occurrences(tray.trayLog(), "Initializing the application..."), 1) << tray.trayLog();

    x.pressAltL();
    const pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_TRUE(x.coverMapped());
    EXPECT_EQ(tray.trayLog().find("Another lock keeper holds the session"), std::string::npos) << tray.trayLog();
    EXPECT_TRUE(fs::is_empty(planted)) << "nothing of the account's in the other owner's folder";
    openWithPassword(screen);
    EXPECT_TRUE(tray.trayAlive());
#endif
}

// An account with no folder of its own for its names: a uid without a passwd entry (so no home),
// no runtime folder, and each numbered names folder under /tmp made first by root. Its programs run
// in a working folder of its own.
class NoNamesTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "planting folders of another owner and running as another account need root";
        ASSERT_TRUE(x.display);
        uid = 40000 + uid_t(getpid() % 20000);
        while (getpwuid(uid)) ++uid;
        first = "/tmp/tarvelo-mutex-" + std::to_string(uid);
        char folder[] = "/tmp/tarvelo-nonames-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        work = folder;
        ASSERT_EQ(::chown(folder, uid, uid), 0);
        for (int n = 0; n < 16; ++n) {
            const std::string planted = n ? first + "-" + std::to_string(n) : first;
            ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0) << planted;
        }
        bin = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().ToStdString();
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (!work.empty()) (void)std::system(("rm -rf '" + work + "' '" + first + "' '" + first + "'-*").c_str());
    }
    // Starts that program of the build as the account, in its working folder.
    void start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        const testutil::ChildExec exec(bin + "/" + program, arguments, environment, {"XDG_RUNTIME_DIR"});
        child = fork();
        if (child == 0) {
            if (setgid(uid) != 0 || setuid(uid) != 0 || chdir(work.c_str()) != 0) _exit(126);
            exec.run();
        }
    }
    bool waitForLog(const std::string& file, const std::string& line) {
        for (int i = 0; i < 600 && readFile(work + "/" + file).find(line) == std::string::npos; ++i) sleepMs(50);
        return readFile(work + "/" + file).find(line) != std::string::npos;
    }
    bool running() { return child > 0 && waitpid(child, nullptr, WNOHANG) == 0; }

    XClient x;
    uid_t uid = 0;
    std::string work, first, bin;
    pid_t child = 0;
};

// The keeper's name cannot be had: the keeper says why and locks all the same, until its unlock
// screen (a script here) opens the lock.
TEST_F(NoNamesTest, TheKeeperLocksAllTheSame) {
    const std::string opened = work + "/opened";
    start("TarveloKeeper", {"--desktop", "TarveloDesktop", "--log", "keeper.log", "--status", "status",
                            "--start-limit", "120000", "--", "/bin/sh", "-c",
                            "while [ ! -e " + opened + " ]; do sleep 0.05; done"});
    bool covered = false;
    for (int i = 0; i < 400 && !(covered = x.coverMapped()); ++i) sleepMs(50);
    EXPECT_TRUE(covered) << readFile(work + "/keeper.log");
    EXPECT_TRUE(waitForLog("keeper.log", "WARNING: The lock's name cannot be had (error 5, no private folder of this "
                                         "account for the names), locking anyway..."))
        << readFile(work + "/keeper.log");
    EXPECT_TRUE(running());
    std::ofstream(opened) << "";
    int status = -1;
    for (int i = 0; i < 600 && waitpid(child, &status, WNOHANG) == 0; ++i) sleepMs(50);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kUnlockedByFace) << readFile(work + "/keeper.log");
    if (WIFEXITED(status)) child = 0;
    EXPECT_FALSE(x.coverMapped());
}

// The tray's single-instance name cannot be had: the tray says why and runs (here it opens the
// settings, as at a first start without a camera).
TEST_F(NoNamesTest, TheTrayRunsAllTheSame) {
    std::ofstream(work + "/Tarvelo.cfg.backup") << readFile(bin + "/Tarvelo.cfg.backup");
    start("Tarvelo", {}, {{"HOME", work}, {"TARVELO_REPLAY_CAMERAS", "/nonexistent"}, {"TARVELO_V4L2_DEVICES", ""}});
    EXPECT_TRUE(waitForLog("Tarvelo.log", "WARNING: The single-instance name cannot be had (error 5, no private "
                                          "folder of this account for the names), running anyway"))
        << readFile(work + "/Tarvelo.log");
    EXPECT_TRUE(waitForLog("Tarvelo.log", "Creating the 'Parameters' panel...")) << readFile(work + "/Tarvelo.log");
    EXPECT_TRUE(running());
}

// The machine goes to sleep while the tray watches (PrepareForSleep(true) from a mock logind): the
// tray took logind's delay inhibitor at start-up, locks as Alt+L does, and releases the inhibitor
// only once the keeper's cover is up; after the wake it takes a new one, the unlock screen is a
// fresh one, and the password opens the lock.
TEST_F(LockGuaranteeTest, ASleepLocksBeforeTheMachineSleepsAndThePasswordOpens) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    if (!mocklogind::available()) GTEST_SKIP() << "python3-dbusmock is not installed";
    mocklogind::PrivateBus bus(true);
    ASSERT_TRUE(bus.ready) << "the mock logind did not start";
    mocklogind::MockLogind logind(bus.address);
    ASSERT_TRUE(usePassword());
    tray.environment.push_back({"DBUS_SYSTEM_BUS_ADDRESS", bus.address});
    tray.environment.push_back({"XDG_SESSION_ID", "c7"});
    tray.installUser(600000);  // only the sleep locks here
    tray.declareCamera("rate=15 sizes=320x240", greyFrames());
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();

    const std::string inhibitor = "sleep Tarvelo Locks the session before the computer sleeps delay";
    auto held = [&] {
        const std::vector<std::string> all = logind.inhibitors();
        return std::find(all.begin(), all.end(), inhibitor) != all.end();
    };
    ASSERT_TRUE(waitFor(held, 10000)) << tray.trayLog();
    const std::vector<std::string> inhibitCalls{
        "[<'sleep'>, <'Tarvelo'>, <'Locks the session before the computer sleeps'>, <'delay'>]"};
    EXPECT_EQ(logind.calls("Inhibit"), inhibitCalls);
    EXPECT_FALSE(x.coverMapped());

    ASSERT_TRUE(logind.prepareForSleep(true));
    // Each look at the inhibitors is followed by one at the cover: a release before the cover is
    // up is seen as released and uncovered.
    bool released = false, coveredAtRelease = false;
    for (int i = 0; i < 3000 && !released; ++i) {
        released = !held();
        coveredAtRelease = x.coverMapped();
        if (!released) sleepMs(5);
    }
    ASSERT_TRUE(released) << tray.trayLog();
    EXPECT_TRUE(coveredAtRelease) << "the inhibitor went before the cover was up\n" << tray.trayLog();
    const std::string log = tray.trayLog();
    EXPECT_NE(log.find("Locking the session before the sleep..."), std::string::npos) << log;
    EXPECT_LT(log.find("Event: The lock covers the screen"), log.find("Releasing the sleep inhibitor...")) << log;
    const pid_t first = tray.waitForScreen(0, 30000);
    ASSERT_NE(first, 0) << tray.trayLog();

    ASSERT_TRUE(logind.prepareForSleep(false));
    EXPECT_TRUE(waitFor([&] { return logind.calls("Inhibit").size() == 2 && held(); }, 10000)) << tray.trayLog();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", kRestarted, 1, 10000)) << tray.trayLog();
    const pid_t screen = tray.waitForScreen(first, 10000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    EXPECT_TRUE(x.coverMapped());
    EXPECT_EQ(tray.trayLog().find("Event: Session unlocked"), std::string::npos);
    openWithPassword(screen);
#endif
}

// The lock holds the keyboard from its first moment to its end. Small X clients stand in for the
// user's programs under the cover (a focused window that counts the keys it gets, a menu or a viewer
// that holds the keyboard, a clipboard owner) while XTest types as fast as the server takes keys.
// The lock's start and five restarts of its unlock screen (SIGUSR1 to the keeper, as the tray asks
// on suspend, resume and session events), with keys typed all along and a window that takes the
// focus back whenever it falls to the root: not one key reaches it once the cover is up.
TEST_F(LockInputTest, NoKeyReachesAWindowUnderTheCoverThroughTheStartAndRestarts) {
    // Locked by Alt+L: the keys typed keep the session from going idle.
    tray.installUser(600000);
    tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000)) << tray.trayLog();
    xclients::KeyCounter focused(true);
    xclients::KeyFlood flood(XK_x);
    ASSERT_TRUE(focused.ok() && flood.ok());
    x.pressAltL();
    ASSERT_TRUE(waitFor([&] { return x.coverMapped() && keyboardTaken(); }, 30000)) << tray.trayLog();
    // What reached the window before the lock took the keyboard was the user's; from the cover's
    // map on, nothing (the grabs come first).
    focused.settle();
    EXPECT_GT(focused.keys(), 0) << "the flood reached the window before the lock";
    EXPECT_EQ(focused.keysUnderCover(), 0);
    focused.reset();

    pid_t screen = tray.waitForScreen(0, 30000);
    ASSERT_NE(screen, 0) << tray.trayLog();
    ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u) << tray.unlockLog();
    const std::vector<pid_t> keeper = tray.keepers();
    ASSERT_EQ(keeper.size(), 1u);
    for (int restart = 1; restart <= 5; ++restart) {
        kill(keeper[0], SIGUSR1);
        const pid_t next = tray.waitForScreen(screen, 10000);
        ASSERT_NE(next, 0) << "restart " << restart << "\n" << tray.trayLog();
        ASSERT_NE(x.waitForWindowOf(next, 10000), 0u) << "restart " << restart << "\n" << tray.unlockLog();
        screen = next;
    }
    EXPECT_TRUE(screenTakesKeys(tray, 10000)) << "the last screen gets the keys";
    flood.end();
    focused.settle();
    EXPECT_EQ(focused.keys(), 0) << "of " << flood.typed() << " keys typed";
    EXPECT_EQ(occurrences(tray.trayLog(), "Killing the process..."), 5);
    EXPECT_TRUE(x.coverOnTop({screen}));
}

// A keyboard held by another client when the lock starts: a menu closes when the lock moves the
// focus, and the lock takes the keyboard; a viewer that holds on is said on the cover and in the log
// until it lets go, and the tray says it when the lock ends. No key reaches the focused window, and
// none reaches the holder once the lock has the keyboard.
TEST_F(LockInputTest, AKeyboardHeldWhenTheLockStartsIsTakenBackOrSaid) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    const char* held = "ERROR: Another program holds the keyboard, the lock cannot take it";
    const char* told = "WARNING: Another program held the keyboard during the lock";
    for (const bool menu : {true, false}) {
        const char* what = menu ? "menu" : "viewer";
        RealTray real;
        ASSERT_TRUE(real.usePasswordCheck("s3cret"));
        real.installUser();
        real.declareCamera("rate=15 sizes=320x240 fail=silent");
        xclients::KeyCounter focused(false);
        xclients::KeyboardHolder holder(menu);
        ASSERT_TRUE(holder.holds()) << what;
        real.start();
        const pid_t screen = real.waitForScreen(0, 60000);
        ASSERT_NE(screen, 0) << what << "\n" << real.trayLog();
        // Typed from the lock's start on (before, the keys would keep the session from going idle).
        xclients::KeyFlood flood(XK_Shift_L);
        if (menu) {
            EXPECT_TRUE(waitFor([&] { return !holder.holds(); }, 10000)) << "the focus moved, the menu closed";
        } else {
            ASSERT_TRUE(real.waitForLog("Tarvelo.log", held, 1, 10000)) << real.trayLog();
            ASSERT_NE(x.waitForWindowOf(screen, 10000), 0u);
            EXPECT_TRUE(real.waitForLog("Tarvelo_unlock.log",
                                        "WARNING: Another program holds the keyboard, the screen says so", 1, 10000));
            guitest::screenshotScreen("lock_keyboard_held_by_another_program");
            EXPECT_TRUE(holder.holds());
            holder.release();
            EXPECT_TRUE(real.waitForLog("Tarvelo.log", "The lock holds the keyboard again", 1, 10000)) << real.trayLog();
        }
        ASSERT_TRUE(waitFor([&] { return !holder.holds() && keyboardTaken(); }, 10000)) << what;
        holder.settle();
        holder.reset();
        EXPECT_TRUE(screenTakesKeys(real, 10000)) << what;
        flood.end();
        holder.settle();
        focused.settle();
        EXPECT_EQ(holder.keys(), 0) << what << ", of " << flood.typed() << " keys typed";
        EXPECT_EQ(focused.keys(), 0) << what << ", of " << flood.typed() << " keys typed";
        // The screen takes keys (above): the password goes straight in.
        x.type("s3cret");
        ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << what << "\n" << real.unlockLog();
        // The tray's balloon (shown, or said that it cannot be where no notification area runs), which
        // follows the unlock's own lines.
        auto balloonAfterTheUnlock = [&] {
            const std::string log = real.trayLog();
            return log.find("balloon on the systray icon", log.find("Event: Session unlocked")) != std::string::npos;
        };
        if (!menu) {
            EXPECT_TRUE(waitFor(balloonAfterTheUnlock, 10000)) << what << "\n" << real.trayLog();
        }
        const std::string log = real.trayLog();
        EXPECT_EQ(occurrences(log, held), menu ? 0 : 1) << what;
        EXPECT_EQ(occurrences(log, told), menu ? 0 : 1) << what;
        if (menu) {
            EXPECT_FALSE(balloonAfterTheUnlock()) << what << "\n" << log;
        }
    }
#endif
}

// The account's password in CLIPBOARD and PRIMARY (a password manager's copy): Ctrl+V, Shift+Insert
// or a middle click on the field, then Enter, is refused every time, nobody even asks for the
// text, and the password typed opens the lock.
TEST_F(LockInputTest, APastedPasswordDoesNotOpenTheLock) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    xclients::SelectionOwner clipboard("s3cret");
    ASSERT_TRUE(clipboard.ownsBoth());
    const pid_t screen = lockWithoutFace();
    ASSERT_NE(screen, 0);
    const std::vector<std::pair<const char*, std::function<void()>>> pastes = {
        {"Ctrl+V", [&] { chord(XK_Control_L, XK_v); }},
        {"Shift+Insert", [&] { chord(XK_Shift_L, XK_Insert); }},
        {"middle click", [&] { middleClickOnTheField(); }},
    };
    for (const auto& [what, paste] : pastes) {
        ASSERT_TRUE(takesKeys(tray, screen)) << what << "\n" << tray.unlockLog();  // no box open
        const int refused = occurrences(tray.unlockLog(), "The password isn't valid\n");
        paste();
        x.press(XKeysymToKeycode(x.display, XK_Return));
        ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "The password isn't valid\n", refused + 1, 10000))
            << what << "\n" << tray.unlockLog();
        x.press(XKeysymToKeycode(x.display, XK_Return));  // closes the box
    }
    EXPECT_EQ(tray.unlockLog().find("The password is valid"), std::string::npos);
    EXPECT_EQ(clipboard.served(), 0) << "the lock asked for the selection";
    EXPECT_EQ(tray.screens(), std::vector<pid_t>{screen});
    openWithPassword(screen);
}

// The keeper stopped: its cover still holds the keyboard. The password and keys typed meanwhile
// reach neither the screen nor a window under the cover; the tray then replaces the silent keeper,
// and the password typed into the new keeper's screen opens the lock.
TEST_F(LockInputTest, AStoppedKeeperStillHoldsTheKeyboard) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const pid_t screen = lockTakingKeys();
    ASSERT_NE(screen, 0);
    const std::vector<pid_t> keeper = tray.keepers();
    ASSERT_EQ(keeper.size(), 1u);
    xclients::KeyCounter focused(true);
    ASSERT_TRUE(focused.ok());

    kill(keeper[0], SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return procStat(keeper[0]).state == 'T'; }, 10000));
    x.type("s3cret");
    {
        xclients::KeyFlood flood(XK_Shift_L);
        EXPECT_TRUE(waitFor([&] { return flood.typed() >= 200; }, 30000));
    }
    focused.settle();
    EXPECT_EQ(focused.keys(), 0);
    EXPECT_EQ(tray.unlockLog().find("The password is valid"), std::string::npos);
    EXPECT_TRUE(x.coverMapped());

    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "ERROR: The lock keeper does not answer, ending it...", 1, 30000))
        << tray.trayLog();
    const pid_t next = tray.waitForScreen(screen, 30000);
    ASSERT_NE(next, 0) << tray.trayLog();
    focused.settle();
    EXPECT_EQ(focused.keys(), 0);
    EXPECT_EQ(tray.unlockLog().find("The password is valid"), std::string::npos) << "typed to the stopped keeper";
    openWithPassword(next);
    EXPECT_FALSE(waitFor([&] { return focused.keys() > 0; }, 200)) << "the password went under the cover";
}

// A password with a character that the user's layout composes from a dead key ("\xc3\xaa1" on a French
// keyboard: dead circumflex, e, Shift+&) opens the lock under the real keeper, whose cover forwards
// the keys; the layout is switched during the lock. The same keys without the dead key ("e1") are
// refused.
TEST_F(LockInputTest, APasswordTypedWithADeadKeyOpensTheLock) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    ASSERT_TRUE(tray.usePasswordCheck("\xc3\xaa" "1"));
    xclients::KeyboardLayout layout;
    ASSERT_TRUE(layout.set("us"));
    const pid_t screen = lockTakingKeys();
    ASSERT_NE(screen, 0);
    ASSERT_TRUE(layout.set("fr"));
    const xclients::LayoutKey one = {XK_ampersand, true};
    ASSERT_TRUE(xclients::typeOnLayout({{XK_e}, one, {XK_Return}}));
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "The password isn't valid\n", 1, 10000)) << tray.unlockLog();
    ASSERT_TRUE(xclients::typeOnLayout({{XK_Return}}));  // closes the box
    ASSERT_TRUE(takesKeys(tray, screen));
    ASSERT_TRUE(xclients::typeOnLayout({{XK_dead_circumflex}, {XK_e}, one, {XK_Return}}));
    ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << tray.unlockLog();
    EXPECT_NE(tray.unlockLog().find("The password is valid"), std::string::npos);
    EXPECT_EQ(tray.screens().size(), 0u);
#endif
}

// 10,000 keys typed at once into the lock: the screen takes them at its own pace and beats all
// along, so the keeper never replaces it; the password holds no more than its bound, and the
// account's password then opens the lock.
TEST_F(LockInputTest, TenThousandKeysAtOnceLeaveTheScreenAnsweringAndThePasswordOpens) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const pid_t screen = lockTakingKeys();
    ASSERT_NE(screen, 0);
    const KeyCode a = XKeysymToKeycode(x.display, XK_a);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
        XTestFakeKeyEvent(x.display, a, True, 0);
        XTestFakeKeyEvent(x.display, a, False, 0);
    }
    XSync(x.display, False);
    x.press(XKeysymToKeycode(x.display, XK_Return));
    ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "The password isn't valid\n", 1, 120000)) << tray.unlockLog();
    std::printf("10000 keys and Enter handled in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    x.press(XKeysymToKeycode(x.display, XK_Return));  // closes the box
    openWithPassword(screen);
    const std::string log = tray.trayLog();
    EXPECT_EQ(log.find("The unlock screen does not answer"), std::string::npos) << log;
    EXPECT_EQ(log.find(kRestarted), std::string::npos) << log;
}

}  // namespace

namespace {

// Each setup's display, with a user's window where a pixel is read.
struct DeathSetup {
    const char* what;
    DeathDisplay display;
    std::vector<xclients::Place> places;
};


}  // namespace

// kill -9 of the keeper five times during a lock (the third time, the next keeper too, 300 ms after
// it came), with keys and clicks typed as fast as the server takes them and someone reading the
// screen where the user's windows are: no key or click reaches a window under the lock, not one
// pixel of them shows, and the password then opens the lock. The dead keeper's cover stays until
// the next one is up; its screen holds the input meanwhile.
TEST_F(LockInputTest, AKeeperThatDiesUncoversNothing) {
#ifndef TARVELO_PAM_WRAPPER_LIBRARY
    GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
#else
    const std::vector<DeathSetup> setups = {
        {"one screen", DeathDisplay::TestsOwn, {{0, 20, 20}}},
        {"two X screens", DeathDisplay::TwoScreens, {{0, 20, 20}, {1, 300, 200}}},
        {"a root over two monitors", DeathDisplay::WideRoot, {{0, 20, 20}, {0, 1000, 300}}},
    };
    for (const DeathSetup& setup : setups) {
        SCOPED_TRACE(setup.what);
        // Before the clients below: it ends after them.
        const std::unique_ptr<testdisplay::OwnServer> server = deathServer(setup.display);
        if (server) {
            ASSERT_NE(server->pid, 0) << "Xvfb";
        }
        {
            XClient on;
            ASSERT_TRUE(on.display);
            RealTray real;
            ASSERT_TRUE(real.usePasswordCheck("s3cret"));
            real.installUser();
            real.declareCamera("rate=15 sizes=320x240 fail=silent");
            std::vector<std::unique_ptr<xclients::KeyCounter>> windows;
            std::vector<xclients::Place> centres;
            for (const xclients::Place& place : setup.places) {
                windows.emplace_back(new xclients::KeyCounter(windows.empty(), place));
                centres.push_back({place.screen, place.x + xclients::kUserWindowWidth / 2,
                                   place.y + xclients::kUserWindowHeight / 2});
            }
            real.start();
            const pid_t screen = real.waitForScreen(0, 60000);
            ASSERT_NE(screen, 0) << real.trayLog();
            ASSERT_TRUE(takesKeys(real, screen, on)) << real.unlockLog();

            std::vector<std::unique_ptr<xclients::PixelWatch>> watches;
            for (const xclients::Place& centre : centres) watches.emplace_back(new xclients::PixelWatch(centre));
            for (auto& watch : watches) watch->arm(true);
            xclients::KeyFlood keys(XK_Shift_L);
            xclients::ClickFlood clicks(centres);
            for (int death = 1; death <= 5; ++death) {
                const std::vector<pid_t> killed = real.keepers();
                ASSERT_EQ(killed.size(), 1u) << "death " << death << "\n" << real.trayLog();
                kill(killed[0], SIGKILL);
                pid_t next = 0;
                if (death == 3) {
                    // The next keeper too, 300 ms after it came, once its cover is up (it says so in
                    // its status, which a tray that sees its beat then leaves to it).
                    ASSERT_TRUE(waitFor([&] { return (next = real.keeperOtherThan(killed[0])) != 0; }, 10000))
                        << real.trayLog();
                    const auto came = std::chrono::steady_clock::now();
                    ASSERT_TRUE(waitFor([&] { return real.keeperCoverUp(next); }, 10000)) << real.trayLog();
                    std::this_thread::sleep_until(came + std::chrono::milliseconds(300));
                    kill(next, SIGKILL);
                }
                // The next keeper holds the lock and its own screen shows, the dead ones' screens
                // have handed over and gone (the next death is a death of a keeper that held it).
                pid_t shown = 0;
                ASSERT_TRUE(waitFor([&] {
                    const std::vector<pid_t> keepers = real.keepers(), screens = real.screens();
                    shown = screens.size() == 1 ? screens[0] : 0;
                    return keepers.size() == 1 && keepers[0] != killed[0] && keepers[0] != next && shown &&
                           procStat(shown).parent == keepers[0] && real.keeperCoverUp(keepers[0]) &&
                           on.windowOf(shown);
                }, 30000)) << "death " << death << "\n" << real.trayLog() << real.unlockLog();
            }
            EXPECT_TRUE(screenTakesKeys(real, 10000));
            keys.end();
            clicks.end();
            for (auto& watch : watches) watch->arm(false);
            for (size_t i = 0; i < windows.size(); ++i) {
                windows[i]->settle();
                EXPECT_EQ(windows[i]->keys(), 0) << "window " << i << ", of " << keys.typed() << " keys typed";
                EXPECT_EQ(windows[i]->clicks(), 0) << "window " << i << ", of " << clicks.clicked() << " clicks";
                EXPECT_EQ(watches[i]->shownMs(), 0) << "window " << i << ", over " << watches[i]->reads() << " reads";
                EXPECT_GT(watches[i]->reads(), 100);
            }
            EXPECT_GE(occurrences(real.unlockLog(), "A new lock keeper holds the lock, ending the unlock screen..."), 1);
            // The screen takes keys (above): the password goes straight in.
            on.type("s3cret");
            ASSERT_TRUE(real.waitForLog("Tarvelo.log", "Event: Session unlocked", 1, 10000)) << real.unlockLog();
            EXPECT_TRUE(waitFor([&] { return !on.coverMapped(); }, 10000));
        }
    }
#endif
}

namespace {

// Neither the user's configuration nor the reference copy gives a usable acceptance threshold: a
// folder at each name, or, at the first start of the user's settings, a reference copy that holds
// one outside its bounds (-1.05, at which a face that the world model explains as well as the user's
// would open). An unlock screen, the enrolled user before the camera, says that faces decide nothing,
// builds no face graph (no threshold is set) and opens by the password only. (A tray without
// settings opens them for a new user instead of locking: its presence gate is the core's test.)
TEST_F(LockInputTest, WithoutAnyReadableConfigurationNoFaceDecidesAndThePasswordOpens) {
    if (!usePassword()) GTEST_SKIP() << "PAM's test wrapper (Debian: libpam-wrapper) is not installed";
    const std::string user = tray.work + "/.Tarvelo/Tarvelo.cfg", reference = tray.work + "/Tarvelo.cfg.backup";
    const std::string outside = "the value '-1.05' is outside its bounds (above 0)";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string said;
    };
    const Case cases[] = {
        {"a folder at each name",
         [&] {
             for (const std::string& name : {user, reference}) {
                 fs::remove(name);
                 ASSERT_TRUE(fs::create_directory(name));
             }
         },
         "faces decide nothing and the password still opens the lock"},
        {"a first start with a threshold outside its bounds in the reference copy",
         [&] {
             fs::remove(user);
             std::string text = readFile(reference);
             fs::remove(reference);
             const size_t at = text.find("BadVerificationConfidence=");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, text.find('\n', at) - at, "BadVerificationConfidence=-1.05");
             std::ofstream(reference) << text;
         },
         "ERROR: /Application/BadVerificationConfidence in " + user + ": " + outside +
             ", nor in the reference copy Tarvelo.cfg.backup, where " + outside +
             ": faces decide nothing and the password still opens the lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tray.stop();
        (void)std::system(("rm -rf '" + tray.work + "/.Tarvelo' '" + reference + "' '" + tray.work +
                           "/Tarvelo_unlock.log'")
                              .c_str());
        fs::create_symlink(tray.bin + "/Tarvelo.cfg.backup", reference);
        tray.installUser();
        tray.declareCamera("rate=15 sizes=320x240");
        c.plant();
        ASSERT_FALSE(HasFatalFailure());
        tray.start({"--lock"});
        const pid_t screen = tray.tray;
        ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log",
                                    "ERROR: No calibrated settings could be read, faces are not checked", 1, 30000))
            << tray.unlockLog();
        EXPECT_NE(tray.unlockLog().find(c.said), std::string::npos) << tray.unlockLog();
        ASSERT_TRUE(takesKeys(tray, screen)) << tray.unlockLog();
        x.type("s3cret");
        int status = -1;
        ASSERT_TRUE(tray.waitForEnd(10000, status)) << tray.unlockLog();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kUnlockedByPassword) << status;
        EXPECT_EQ(tray.unlockLog().find("Set the authentication threshold to"), std::string::npos)
            << tray.unlockLog();
    }
}

}  // namespace
