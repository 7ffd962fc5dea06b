// The tray instance's lock session without windows: idle timer, presence check, lock, unlock and
// adaptation, suspend and resume, enable and disable, the settings loop, and a camera that cannot
// be used.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/core/EnrollmentThread.h"
#include "app/core/LockKeeper.h"
#include "app/core/LockSession.h"
#include "app/core/ProductConstants.h"
#include "tests/app/core/app_core_fixtures.h"
#include "read_file.h"
#include "temp_dir.h"

namespace {

// The session's outside world as switches and records.
class FakeWorld : public LockWorld {
public:
    bool camera = true;         // chosen and present
    bool cameraPresent = true;  // false: chosen, but not among the devices
    bool model = true;
    bool clockReadable = true;
    DWORD now = 0, lastInput = 0;
    int timer = -1;  // the armed one-shot delay, -1 when stopped
    bool saverRunning = false;
    int saverOffs = 0;  // the screen saver switched off (when it was on: the world decides)
    bool presenceStarts = true;
    bool timedOut = false;
    int presenceStarted = 0, presenceDeleted = 0, unlockStarted = 0, unlockRestarts = 0;
    std::vector<std::string> adaptations;
    bool adaptationStarts = true;
    std::vector<bool> lockdownCalls;  // true: locked down
    std::vector<std::pair<bool, bool>> settingsResults;  // saved and camera change, one per pass
    std::vector<int> settingsPages;
    std::vector<std::string> notices;
    std::string icon;

    bool cameraChosen() override { return camera; }
    bool cameraReady() override { return camera && cameraPresent; }
    bool modelReady() override { return model; }
    bool readIdleClock(DWORD& n, DWORD& last) override {
        n = now;
        last = lastInput;
        return clockReadable;
    }
    void armIdleTimer(unsigned delay) override { timer = static_cast<int>(delay); }
    void disarmIdleTimer() override { timer = -1; }
    bool screenSaverRunning() override { return saverRunning; }
    void disableScreenSaver() override { ++saverOffs; }
    bool startPresenceChecker() override {
        ++presenceStarted;
        return presenceStarts && cameraReady();
    }
    bool presenceCheckTimedOut() override { return timedOut; }
    void deletePresenceChecker() override { ++presenceDeleted; }
    void startUnlockScreen() override { ++unlockStarted; }
    bool lockInProgress() override { return false; }
    bool coverLeft = false;
    bool coverLeftBehind() override { return coverLeft; }
    bool keeperCoverUp() override { return false; }
    void awaitUnlockScreen() override {}
    void restartUnlockScreen() override { ++unlockRestarts; }
    bool startAdaptation(const std::string& prefix) override {
        adaptations.push_back(prefix);
        return adaptationStarts;
    }
    void setTaskLockdown(bool locked) override { lockdownCalls.push_back(locked); }
    void setTrayIcon(const char* resource) override { icon = resource; }
    void enableTray(bool) override {}
    void showNotice(const std::string& text, unsigned) override { notices.push_back(text); }
    bool sleepDelayGiven = true;  // false: no logind
    bool sleepHeld = false, coverWatched = false;
    int sleepHolds = 0;
    bool holdSleepDelay() override {
        ++sleepHolds;
        sleepHeld = sleepDelayGiven;
        return sleepHeld;
    }
    void releaseSleepDelay() override { sleepHeld = false; }
    void watchForCover(bool on) override { coverWatched = on; }
    bool runSettingsDialog(int page, bool& cameraChanged) override {
        settingsPages.push_back(page);
        const size_t pass = settingsPages.size() - 1;
        cameraChanged = pass < settingsResults.size() && settingsResults[pass].second;
        return pass < settingsResults.size() && settingsResults[pass].first;
    }
    bool selectDefaultCamera() override {
        ++defaultChoices;
        camera = cameraPresent = defaultFound;
        return defaultFound;
    }
    bool defaultFound = true;
    int defaultChoices = 0;
};

using State = LockSession::State;

class LockSessionTest : public AppCoreTest {
protected:
    void SetUp() override {
        AppCoreTest::SetUp();
        fresh();
    }
    // A new world and session, as after a start.
    void fresh() {
        world = std::make_unique<FakeWorld>();
        session = std::make_unique<LockSession>(core, *world);
        core.config.idleDelay = 600000;
        core.adaptationRunning = false;
        logger.clear();
    }
    bool timerArmed(int interval) { return world->timer == interval; }
    bool timerStopped() { return world->timer < 0; }
    void fire() { session->onIdleTimeout(); }
    // A near miss of the unlock screen in the user's images folder; returns its prefix.
    std::string writeNearMiss() {
        EXPECT_TRUE(core.createUserInfo("None", "None", 2000, true));
        const std::string images = core.userFolderPath() + "/images";
        ::mkdir(core.userFolderPath().c_str(), 0700);
        ::mkdir(images.c_str(), 0700);
        writeText(images + "/lastface.raw.pgm", "P5\n1 1\n255\n");
        writeText(images + "/lastface.info.txt", "near miss");
        return images + "/lastface";
    }

    std::unique_ptr<FakeWorld> world;
    std::unique_ptr<LockSession> session;
};

TEST_F(LockSessionTest, IdleTimerArmsOnlyWhenCameraModelAndEnabledHold) {
    struct Case {
        bool camera, model, enabled, armed;
    };
    for (const Case& c : {Case{true, true, true, true}, Case{false, true, true, false}, Case{true, false, true, false},
                          Case{true, true, false, false}}) {
        fresh();
        world->camera = c.camera;
        world->model = c.model;
        if (!c.enabled) session->toggleEnabled();
        logger.clear();
        session->startIdleTimer(0);
        EXPECT_EQ(timerArmed(600000), c.armed) << c.camera << c.model << c.enabled;
    }
    EXPECT_FALSE(logger.has("Starting the idle timer with a delay of 600000ms..."));
    fresh();
    session->startIdleTimer(0);
    EXPECT_TRUE(logger.has("Creating the idle timer..."));
    EXPECT_TRUE(logger.has("Starting the idle timer with a delay of 600000ms..."));
}

TEST_F(LockSessionTest, IdleExactlyTheDelayChecksPresenceAndOneMillisecondLessRearms) {
    session->startIdleTimer(0);
    world->now = 1000000;
    world->lastInput = world->now - 599999;
    fire();
    EXPECT_TRUE(timerArmed(1));
    EXPECT_EQ(world->presenceStarted, 0);
    EXPECT_FALSE(logger.has("Event: Idle timeout"));

    world->lastInput = world->now - 600000;
    fire();
    EXPECT_EQ(world->presenceStarted, 1);
    EXPECT_TRUE(logger.has("The system is idle since 600000ms (the limit is 600000ms), locking the session..."));
    EXPECT_TRUE(timerStopped());
}

TEST_F(LockSessionTest, InputDuringTheDelayPostponesTheCheckToAFullDelayAfterIt) {
    // Armed at t=0; input at 500 s; the timer fires at 600 s and re-arms for the remaining 500 s.
    session->startIdleTimer(0);
    world->now = 600000;
    world->lastInput = 500000;
    fire();
    EXPECT_TRUE(timerArmed(500000));
    world->now = 1100000;
    fire();
    EXPECT_EQ(world->presenceStarted, 1);
}

TEST_F(LockSessionTest, TickCountWrapDoesNoHarm) {
    session->startIdleTimer(0);
    world->lastInput = 0xFFFFFF00u;
    world->now = 0x100u;  // 512 ms later, across the wrap
    fire();
    EXPECT_TRUE(timerArmed(600000 - 512));
}

TEST_F(LockSessionTest, UnreadableInputTimeAndMissingCamera) {
    session->startIdleTimer(0);
    world->clockReadable = false;
    fire();
    EXPECT_TRUE(logger.has("Failed to retrieve the time of the last user input"));
    EXPECT_TRUE(timerArmed(600000));

    world->camera = false;
    fire();
    EXPECT_TRUE(logger.has("ERROR: No camera selected"));
    EXPECT_TRUE(timerStopped());
    EXPECT_EQ(world->presenceStarted, 0);
}

TEST_F(LockSessionTest, PresenceCheckOutcomes) {
    session->lockSession(true);
    EXPECT_EQ(world->presenceStarted, 1);
    session->onPresenceCheckEnded(true);
    EXPECT_TRUE(logger.has("Event: The presence check was successful"));
    EXPECT_EQ(world->presenceDeleted, 1);
    EXPECT_TRUE(timerArmed(600000));
    EXPECT_EQ(world->unlockStarted, 0);

    session->lockSession(true);
    session->onPresenceCheckEnded(false);
    EXPECT_TRUE(logger.has("Event: The presence check failed"));
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_TRUE(timerStopped());
    EXPECT_TRUE(world->notices.empty()) << "a verdict of the camera is no camera failure";
}

// Built-in values are calibrated for nothing: no face keeps the session open on them, and the idle
// timeout locks without starting a check; the camera is not blamed.
TEST_F(LockSessionTest, WithoutCalibratedSettingsNoPresenceCheckRunsAndTheSessionLocks) {
    core.config.facesDecide = false;
    session->lockSession(true);
    EXPECT_EQ(world->presenceStarted, 0);
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_EQ(session->state(), State::Locked);
    EXPECT_TRUE(logger.has("ERROR: No calibrated settings could be read, no face can pass the presence check: "
                           "locking the session..."));
    EXPECT_TRUE(world->notices.empty());
}

TEST_F(LockSessionTest, PresenceThatCannotBeCheckedLocksAndTellsTheUserOnce) {
    // A check that cannot start (a busy camera, a graph that cannot be built), a chosen camera that
    // is gone, and a check that gives no verdict in time: each timeout locks; the balloon comes once.
    struct Case {
        const char* what;
        bool starts, present, timedOut;
    };
    for (const Case& c : {Case{"cannot start", false, true, false}, Case{"camera gone", true, false, false},
                          Case{"no verdict", true, true, true}}) {
        fresh();
        world->presenceStarts = c.starts;
        world->cameraPresent = c.present;
        world->timedOut = c.timedOut;
        for (int round = 0; round < 2; ++round) {
            session->startIdleTimer(0);
            EXPECT_TRUE(timerArmed(600000)) << c.what;
            world->now = 600000 * (round + 1);
            world->lastInput = world->now - 600000;
            fire();
            if (c.timedOut) session->onPresenceCheckEnded(false);
            EXPECT_EQ(session->state(), State::Locked) << c.what;
            EXPECT_EQ(world->unlockStarted, round + 1) << c.what;
            EXPECT_TRUE(timerStopped()) << c.what;
            session->onSessionUnlocked(kUnlockedByPassword);
            EXPECT_EQ(session->state(), State::Idle) << c.what;
        }
        EXPECT_EQ(world->notices.size(), 1u) << c.what;
        EXPECT_EQ(logger.has("ERROR: The presence of the user cannot be checked, locking the session..."), !c.timedOut)
            << c.what;
    }

    // Once the camera answers again, a later failure is told again.
    session->lockSession(true);
    world->timedOut = false;
    session->onPresenceCheckEnded(true);
    world->presenceStarts = false;
    session->lockSession(true);
    EXPECT_EQ(world->notices.size(), 2u);

    // Alt+L with the chosen camera gone locks too: it used to refuse, leaving the session open.
    fresh();
    world->cameraPresent = false;
    session->lockSession(false);
    EXPECT_TRUE(logger.has("WARNING: The camera isn't available anymore"));
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_EQ(session->state(), State::Locked);
}

TEST_F(LockSessionTest, ALockWithoutCameraLocksAndNoneWhileTheScreenSaverRuns) {
    world->camera = false;
    session->lockSession(false);
    EXPECT_TRUE(logger.has("WARNING: The camera isn't available anymore"));
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_EQ(session->state(), State::Locked);

    // A running saver (its timeout set again by another program) blanks the screen and locks
    // nothing: its timeout goes, which leaves it running, and the lock or the check goes on at once.
    for (bool check : {false, true}) {
        fresh();
        world->saverRunning = true;
        session->lockSession(check);
        EXPECT_TRUE(logger.has(check ? "WARNING: The screensaver is running, checking the presence all the same..."
                                     : "WARNING: The screensaver is running, locking all the same..."))
            << check;
        EXPECT_EQ(world->saverOffs, 1) << check;
        EXPECT_EQ(world->unlockStarted, check ? 0 : 1) << check;
        EXPECT_EQ(world->presenceStarted, check ? 1 : 0) << check;
        EXPECT_EQ(session->state(), check ? State::Checking : State::Locked) << check;
        EXPECT_TRUE(timerStopped()) << check;
    }
}

// The saver stays off while the tray watches: whenever the watching goes on (at start, after a
// check, a lock or the settings) it is switched off again, whoever switched it on meanwhile.
TEST_F(LockSessionTest, TheScreenSaverGoesOffWheneverTheWatchingGoesOn) {
    struct Case {
        const char* what;
        std::function<void()> before;  // up to the activity's start
        std::function<void()> end;     // its end
    };
    const Case cases[] = {
        {"start", [] {}, [this] { session->startWatching(); }},
        {"check passed", [this] { session->lockSession(true); }, [this] { session->onPresenceCheckEnded(true); }},
        {"lock opened by the face", [this] { session->lockSession(false); },
         [this] { session->onSessionUnlocked(kUnlockedByFace); }},
        {"lock opened by the password", [this] { session->lockSession(false); },
         [this] { session->onSessionUnlocked(kUnlockedByPassword); }},
        {"resume", [this] { session->onSuspend(); }, [this] { session->onResume(); }},
        {"settings", [] {}, [this] { session->showSettingsDialog(1); }},
        {"re-armed before the delay", [this] { session->startIdleTimer(0); },
         [this] {
             world->now = 1000;
             session->onIdleTimeout();
         }},
    };
    for (const Case& c : cases) {
        fresh();
        c.before();
        const int offs = world->saverOffs;
        c.end();
        EXPECT_EQ(world->saverOffs, offs + 1) << c.what;
        EXPECT_TRUE(timerArmed(600000) || timerArmed(599000)) << c.what;
    }
}

TEST_F(LockSessionTest, UnlockWithoutNearMissLiftsTheLockdownAndWatchesAgain) {
    // An end-of-lock event outside a lock (a stale or forged one) is not an unlock.
    session->onSessionUnlocked(kUnlockedByFace);
    EXPECT_FALSE(logger.has("Event: Session unlocked"));
    EXPECT_TRUE(world->lockdownCalls.empty());

    session->lockSession(false);
    ASSERT_EQ(world->unlockStarted, 1);
    session->onSessionUnlocked(kUnlockedByFace);
    EXPECT_EQ(world->lockdownCalls, std::vector<bool>{false});
    EXPECT_TRUE(logger.has("Enabling the Task switching..."));
    EXPECT_TRUE(logger.has("Enabling the Task Manager..."));
    EXPECT_TRUE(world->adaptations.empty());
    EXPECT_TRUE(timerArmed(600000));
}

TEST_F(LockSessionTest, OnlyAPasswordUnlockAdaptsFromTheNearMiss) {
    const std::string prefix = writeNearMiss();
    session->lockSession(false);
    session->onSessionUnlocked(kUnlockedByPassword);
    ASSERT_EQ(world->adaptations.size(), 1u);
    EXPECT_EQ(world->adaptations[0], prefix);
    EXPECT_TRUE(core.adaptationRunning);
    EXPECT_TRUE(logger.has("Must perform an adaptation of the user model!"));
    EXPECT_TRUE(timerStopped());
    // Meanwhile a resume, Alt+L or a second end-of-lock event start nothing beside it.
    session->onResume();
    session->lockSession(false);
    session->onSessionUnlocked(kUnlockedByPassword);
    EXPECT_EQ(world->adaptations.size(), 1u);
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_TRUE(timerStopped());

    EXPECT_TRUE(session->onModelThreadDone(true));
    EXPECT_TRUE(logger.has("Event: Adaptation of the model done"));
    EXPECT_FALSE(logger.has("ERROR: The adaptation of the model failed, the previous model is kept"));
    EXPECT_FALSE(core.adaptationRunning);
    EXPECT_TRUE(timerArmed(600000));

    // A face unlock, and a resume outside a lock, delete the near miss instead.
    for (bool resume : {false, true}) {
        writeNearMiss();
        world->adaptations.clear();
        if (resume) {
            session->onResume();
        } else {
            session->lockSession(false);
            session->onSessionUnlocked(kUnlockedByFace);
        }
        EXPECT_TRUE(world->adaptations.empty()) << resume;
        EXPECT_FALSE(exists(prefix + ".raw.pgm")) << resume;
        EXPECT_FALSE(exists(prefix + ".info.txt")) << resume;
        EXPECT_TRUE(timerArmed(600000)) << resume;
    }
}

TEST_F(LockSessionTest, AdaptationThatFailsOrCannotStartGoesBackToWatching) {
    writeNearMiss();
    session->lockSession(false);
    session->onSessionUnlocked(kUnlockedByPassword);
    ASSERT_TRUE(core.adaptationRunning);
    session->onModelThreadDone(false);
    EXPECT_TRUE(logger.has("ERROR: The adaptation of the model failed, the previous model is kept"));
    EXPECT_FALSE(core.adaptationRunning);
    EXPECT_EQ(session->state(), State::Idle);
    EXPECT_TRUE(timerArmed(600000));
    // Outside an adaptation the end of the thread is the settings dialog's enrollment.
    EXPECT_FALSE(session->onModelThreadDone(true));

    // A thread that cannot start would never end: the tray must not wait for it.
    fresh();
    world->adaptationStarts = false;
    writeNearMiss();
    session->lockSession(false);
    session->onSessionUnlocked(kUnlockedByPassword);
    EXPECT_EQ(world->adaptations.size(), 1u);
    EXPECT_TRUE(logger.has("ERROR: Failed to start the adaptation of the model"));
    EXPECT_FALSE(core.adaptationRunning);
    EXPECT_EQ(session->state(), State::Idle);
    EXPECT_TRUE(timerArmed(600000));
}

TEST_F(LockSessionTest, OneActivityAtATime) {
    // During a lock: no timer, no second lock, no check, no settings, no disable; a suspend or
    // resume leaves the lock in place.
    session->lockSession(false);
    ASSERT_EQ(session->state(), State::Locked);
    session->startIdleTimer(0);
    session->lockSession(false);
    session->lockSession(true);
    session->showSettingsDialog(0);
    session->toggleEnabled();
    session->onSuspend();
    session->onResume();
    fire();
    EXPECT_TRUE(timerStopped());
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_EQ(world->unlockRestarts, 2);
    EXPECT_EQ(world->presenceStarted, 0);
    EXPECT_TRUE(world->settingsPages.empty());
    EXPECT_TRUE(session->isEnabled());
    EXPECT_TRUE(world->lockdownCalls.empty());
    EXPECT_EQ(session->state(), State::Locked);
    session->onSessionUnlocked(kUnlockedByFace);
    EXPECT_EQ(session->state(), State::Idle);

    // During a check: stale or doubled verdicts and Alt+L do nothing more.
    session->lockSession(true);
    session->lockSession(false);
    EXPECT_EQ(world->unlockStarted, 1);
    session->onSessionUnlocked(kUnlockedByFace);
    EXPECT_EQ(session->state(), State::Checking);
    session->onPresenceCheckEnded(false);
    session->onPresenceCheckEnded(true);
    EXPECT_EQ(world->unlockStarted, 2);
    EXPECT_EQ(world->presenceDeleted, 1);
    EXPECT_EQ(session->state(), State::Locked);
    session->onSessionUnlocked(kUnlockedByFace);

    // A check that starts with the saver running is a check like any: Alt+L, the settings and a
    // resume do nothing beside it, and its failure locks.
    world->saverRunning = true;
    session->lockSession(true);
    session->lockSession(false);
    session->showSettingsDialog(0);
    session->onResume();
    EXPECT_EQ(world->unlockStarted, 2);
    EXPECT_TRUE(world->settingsPages.empty());
    EXPECT_EQ(session->state(), State::Checking);
    session->onPresenceCheckEnded(false);
    EXPECT_EQ(world->unlockStarted, 3);
    EXPECT_EQ(session->state(), State::Locked);
}

TEST_F(LockSessionTest, SuspendStopsWatchingAndResumeRearms) {
    session->startIdleTimer(0);
    session->onSuspend();
    EXPECT_TRUE(logger.has("Suspending the application..."));
    EXPECT_TRUE(timerStopped());
    session->onResume();
    EXPECT_TRUE(logger.has("Resuming the application..."));
    EXPECT_TRUE(timerArmed(600000));
}

// A sleep while the session is open locks it first, and the sleep is held back until the lock's
// cover is up; after the wake the inhibitor is taken again and the lock waits for a face or the
// password. Where the session cannot be locked now, or is locked already, the sleep goes on at once.
TEST_F(LockSessionTest, ASleepLocksTheOpenSessionBeforeLettingTheMachineSleep) {
    for (bool checking : {false, true}) {
        fresh();
        session->holdSleep();
        session->startIdleTimer(0);
        if (checking) session->lockSession(true);
        session->onSleep();
        EXPECT_EQ(session->state(), State::Locked) << checking;
        EXPECT_EQ(world->unlockStarted, 1) << checking;
        EXPECT_EQ(world->presenceDeleted, checking ? 1 : 0);
        EXPECT_TRUE(timerStopped());
        EXPECT_TRUE(logger.has("Locking the session before the sleep..."));
        EXPECT_TRUE(world->sleepHeld) << "held until the cover is up";
        EXPECT_TRUE(world->coverWatched);
        // A verdict of the check that was already on its way opens nothing.
        session->onPresenceCheckEnded(true);
        session->onLockCovers();
        EXPECT_FALSE(world->sleepHeld);
        EXPECT_FALSE(world->coverWatched);
        EXPECT_EQ(session->state(), State::Locked);

        session->onResume();
        EXPECT_TRUE(world->sleepHeld) << "taken again after the wake";
        EXPECT_EQ(world->unlockRestarts, 1) << "a fresh unlock screen";
        EXPECT_EQ(session->state(), State::Locked);
        session->onSessionUnlocked(kUnlockedByPassword);
        EXPECT_EQ(session->state(), State::Idle);
        EXPECT_TRUE(world->sleepHeld);
        EXPECT_TRUE(timerArmed(600000));
    }

    // A check started while the saver ran: the sleep ends it and locks.
    fresh();
    session->holdSleep();
    world->saverRunning = true;
    session->lockSession(true);
    session->onSleep();
    EXPECT_EQ(session->state(), State::Locked);
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_EQ(world->presenceDeleted, 1);
    EXPECT_TRUE(timerStopped());
    EXPECT_TRUE(world->coverWatched);

    // No lock for the sleep: the inhibitor goes at once.
    struct Case {
        const char* what;
        std::function<void()> before;
        int unlockRestarts;
    };
    const Case cases[] = {
        {"locked already: a fresh screen", [this] { session->lockSession(false); }, 1},
        {"disabled", [this] { session->toggleEnabled(); }, 0},
        {"no face model", [this] { world->model = false; }, 0},
    };
    for (const Case& c : cases) {
        fresh();
        session->holdSleep();
        c.before();
        const int started = world->unlockStarted;
        session->onSleep();
        EXPECT_EQ(world->unlockStarted, started) << c.what;
        EXPECT_EQ(world->unlockRestarts, c.unlockRestarts) << c.what;
        EXPECT_FALSE(world->sleepHeld) << c.what;
        EXPECT_FALSE(world->coverWatched) << c.what;
    }

    // Without logind the sleep still locks (nothing holds it back), and that is logged once.
    fresh();
    world->sleepDelayGiven = false;
    session->holdSleep();
    session->onResume();
    EXPECT_EQ(logger.count("WARNING: No sleep inhibitor, the computer may sleep before the session is locked"), 1);
    session->onSleep();
    EXPECT_EQ(session->state(), State::Locked);
    EXPECT_FALSE(world->coverWatched);
}

TEST_F(LockSessionTest, EnableAndDisable) {
    session->startIdleTimer(0);
    session->toggleEnabled();
    EXPECT_FALSE(session->isEnabled());
    EXPECT_TRUE(logger.has("Disabling the application..."));
    EXPECT_TRUE(timerStopped());
    // Enabling while no camera is usable arms nothing.
    world->camera = false;
    session->toggleEnabled();
    EXPECT_TRUE(session->isEnabled());
    EXPECT_TRUE(timerStopped());
}

TEST_F(LockSessionTest, SettingsLoopReopensOnTheEnrollmentPageAfterACameraChange) {
    ASSERT_TRUE(core.createUserInfo("None", "None", 2000, true));
    const std::string model = core.userModelPath();
    ::mkdir(core.userFolderPath().c_str(), 0700);
    ::mkdir((core.userFolderPath() + "/models").c_str(), 0700);
    writeText(model, "model");
    world->settingsResults = {{true, true}, {false, false}};
    session->showSettingsDialog(1);
    EXPECT_EQ(world->settingsPages, (std::vector<int>{1, 0}));
    EXPECT_TRUE(logger.has("Dialog closed, but the user model isn't created"));
    EXPECT_FALSE(exists(model));
    EXPECT_TRUE(timerArmed(600000));  // the fake readiness still says ready

    // Save with a model and the same camera: one pass.
    world->settingsPages.clear();
    world->settingsResults = {{true, false}};
    session->showSettingsDialog(0);
    EXPECT_EQ(world->settingsPages, (std::vector<int>{0}));
}

// What start-up does with each readiness: a configured camera that is missing is never replaced
// (that would strand the user's model), whatever else holds.
TEST_F(LockSessionTest, StartUpKeepsAMissingConfiguredCameraAndChoosesOneOnlyWhenNoneIsConfigured) {
    struct Case {
        const char* name;
        bool chosen, present, model, defaultFound;
        std::vector<int> pages;
        bool armed, chose, told;
        const char* icon;
    };
    const Case cases[] = {
        {"ready", true, true, true, true, {}, true, false, false, "systray"},
        {"configured camera missing, model kept", true, false, true, true, {}, true, false, true, ""},
        {"configured camera missing, no model", true, false, false, true, {1}, false, false, true, "systrayDisabled"},
        {"no model", true, true, false, true, {0}, false, false, false, "systrayDisabled"},
        {"no camera configured, one found", false, false, true, true, {0}, true, true, false, "systray"},
        {"no camera configured, none found", false, false, true, false, {1}, false, true, false, "systrayDisabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        core.config.cameraName = c.chosen ? "USB Camera" : "";
        world->camera = c.chosen;
        world->cameraPresent = c.present;
        world->model = c.model;
        world->defaultFound = c.defaultFound;
        session->startWatching();
        EXPECT_EQ(world->settingsPages, c.pages);
        EXPECT_EQ(timerArmed(600000), c.armed);
        EXPECT_EQ(world->defaultChoices, c.chose ? 1 : 0);
        EXPECT_EQ(world->camera, c.chosen || c.defaultFound);  // the configured camera stays configured
        EXPECT_EQ(world->notices.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_NE(world->notices[0].find("The camera 'USB Camera' is not connected"), std::string::npos);
            EXPECT_TRUE(logger.has("WARNING: The camera 'USB Camera' is not connected, it is kept with the user model"));
        }
        EXPECT_EQ(world->icon, c.icon);
        EXPECT_EQ(session->state(), State::Idle);
    }
}

// A cover left by a lock whose every process died takes no key: a tray that starts then locks at
// once, so that a new screen can open it; without one it watches as ever.
TEST_F(LockSessionTest, ACoverLeftWithoutItsProcessesIsLockedAgainAtStart) {
    EXPECT_FALSE(session->awaitLockInProgress());
    EXPECT_EQ(world->unlockStarted, 0);
    world->coverLeft = true;
    EXPECT_TRUE(session->awaitLockInProgress());
    EXPECT_EQ(world->unlockStarted, 1);
    EXPECT_EQ(session->state(), State::Locked);
}

// What a supervised run's end means to the lock: only a run that started, was not ended by its
// supervisor and exited with an unlock status opens; a tray's keeper that never beat held nothing.
TEST(LockKeeperRun, OnlyAStartedRunThatEndedByItselfWithAnUnlockStatusOpens) {
    using lockkeeper::KeeperRun;
    struct Case {
        bool started, alive, endedHere;
        unsigned status;
        bool anotherHolds;
        unsigned lockStatus;
        KeeperRun held;
    } cases[] = {
        {true, true, false, kUnlockedByPassword, false, kUnlockedByPassword, KeeperRun::HeldTheLock},
        {true, true, false, kUnlockedByFace, false, kUnlockedByFace, KeeperRun::HeldTheLock},
        {true, true, true, kUnlockedByPassword, false, kStillLocked, KeeperRun::HeldTheLock},
        {true, true, false, 137, false, 137, KeeperRun::HeldTheLock},
        {false, false, false, kUnlockedByPassword, true, kStillLocked, KeeperRun::NoKeeper},
        {true, false, false, kStillLocked, true, kStillLocked, KeeperRun::AnotherHolds},
        {true, false, false, kStillLocked, false, kStillLocked, KeeperRun::NoKeeper},
    };
    for (const Case& c : cases) {
        supervisor::Supervisor::Run run;
        run.started = c.started;
        run.alive = c.alive;
        run.endedHere = c.endedHere;
        run.status = c.status;
        EXPECT_EQ(lockkeeper::runStatus(run), c.lockStatus) << c.started << c.alive << c.endedHere << c.status;
        EXPECT_EQ(lockkeeper::keeperRun(run, [&] { return c.anotherHolds; }), c.held)
            << c.started << c.alive << c.anotherHolds;
    }
}

// A lock that a tray waited for ends this tray's lock only when it was opened; one whose X server
// went is over for a tray on whose display no cover shows, and held again where one does; anything
// else is held again.
TEST(LockKeeperRun, AWaitedLockWhoseServerWentIsOverOnlyWhereNoCoverShows) {
    using lockkeeper::AwaitedEnd;
    struct Case {
        unsigned status;
        bool coverHere;
        AwaitedEnd end;
    } cases[] = {
        {kUnlockedByPassword, true, AwaitedEnd::Unlocked}, {kUnlockedByFace, false, AwaitedEnd::Unlocked},
        {kDisplayGone, false, AwaitedEnd::ServerGone},    {kDisplayGone, true, AwaitedEnd::LockAgain},
        {kStillLocked, false, AwaitedEnd::LockAgain},     {137, false, AwaitedEnd::LockAgain},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lockkeeper::awaitedEnd(c.status, [&] { return c.coverHere; }), c.end) << c.status << c.coverHere;
}

// The unlock screen's own grab: refusals within the wait after its show are waited out (a hotkey
// still down); past it a run of refusals is logged once, said past the limit, and ends when both
// are held, and the next run is a new one.
TEST(LockKeeperRun, TheScreensOwnGrabIsJudgedOnlyPastTheWaitAndSaidPastTheLimit) {
    using G = lockkeeper::OwnGrab;
    G grab;
    grab.shown(1000);
    EXPECT_FALSE(grab.judged(1000 + G::kWaitBeforeJudging - 1));
    EXPECT_FALSE(grab.held()) << "no run to end";
    ASSERT_TRUE(grab.judged(1000 + G::kWaitBeforeJudging));
    const long long first = 1000 + G::kWaitBeforeJudging;
    const G::Refusal at[] = {grab.refusedElsewhere(first), grab.refusedElsewhere(first + lockcover::kRefusalLimit - 1),
                             grab.refusedElsewhere(first + lockcover::kRefusalLimit)};
    EXPECT_TRUE(at[0].first && !at[0].said);
    EXPECT_TRUE(!at[1].first && !at[1].said);
    EXPECT_TRUE(!at[2].first && at[2].said);
    EXPECT_TRUE(grab.held());
    const G::Refusal again = grab.refusedElsewhere(first + 10000);
    EXPECT_TRUE(again.first && !again.said);
}

// The keeper's status and note go where a tray finds them whatever lay at their names (a FIFO, a
// link, the fixed temporary name an older keeper wrote through): private, whole, with nothing
// opened or followed and no temporary file left; a status that cannot be written is said.
TEST(LockKeeperFiles, AreWrittenOverWhateverLiesAtTheirNamesAndReadBackOnlyWhole) {
    testutil::TempDir dir;
    const std::string status = dir / lockkeeper::kStatusFile, target = dir / "target";
    std::ofstream(target) << "kept";
    ASSERT_EQ(::mkfifo((status + ".new").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(lockkeeper::heldKeyboardNote(status).c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), status.c_str()), 0);
    unsigned read = 0;
    std::string why;
    EXPECT_FALSE(lockkeeper::readStatus(status, read, why));
    EXPECT_EQ(why, "not a regular file");
    EXPECT_TRUE(lockkeeper::noteLeft(status, why)) << "a FIFO at the note's name cannot say the keyboard was free";
    EXPECT_EQ(why, "not a regular file that can be opened");

    ASSERT_TRUE(lockkeeper::writeLockFile(status, lockkeeper::statusText(kUnlockedByPassword), why)) << why;
    ASSERT_TRUE(lockkeeper::writeLockFile(lockkeeper::heldKeyboardNote(status), "", why)) << why;
    EXPECT_TRUE(lockkeeper::readStatus(status, read, why)) << why;
    EXPECT_EQ(read, unsigned(kUnlockedByPassword));
    EXPECT_TRUE(lockkeeper::noteLeft(status, why));
    EXPECT_EQ(why, "");
    for (const std::string& path : {status, lockkeeper::heldKeyboardNote(status)}) {
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(testutil::readFile(target), "kept");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"target", "Tarvelo_lock.status", "Tarvelo_lock.status.new",
                                            "Tarvelo_lock.status.keyboard"}));

    EXPECT_FALSE(lockkeeper::writeLockFile(dir / "missing/status", "1\n", why));
    EXPECT_EQ(why, std::strerror(ENOENT));
}

// The status reader takes only what statusText writes: one decimal number within 32 bits as the
// keeper writes it, and its newline. Every other form is damaged, however a number could be read
// from it: "-0" must not read as the face's unlock, nor "-4294967210" wrap to the password's.
TEST(LockKeeperFiles, TheStatusIsReadOnlyInTheFormItIsWritten) {
    struct Case {
        const char* text;
        bool read;
        unsigned status;
    };
    const Case cases[] = {
        {"0\n", true, 0},
        {"86\n", true, 86},
        {"137\n", true, 137},
        {"4294967295\n", true, 4294967295u},
        {"4294967296\n", false, 0},  // past 32 bits
        {"99999999999\n", false, 0},
        {"18446744073709551702\n", false, 0},  // 2^64 + 86
        {"86", false, 0},                       // the keeper always writes the newline
        {"86\n\n", false, 0},
        {"86\r\n", false, 0},
        {"+86\n", false, 0},
        {" 86 \n", false, 0},
        {" 86\n", false, 0},
        {"86 \n", false, 0},
        {"\t86\n", false, 0},
        {"0086\n", false, 0},
        {"00\n", false, 0},
        {"-0\n", false, 0},
        {"-86\n", false, 0},
        {"-4294967210\n", false, 0},  // wraps to 86 as an unsigned read
        {"8x6\n", false, 0},
        {"86 1\n", false, 0},
        {"0x56\n", false, 0},
        {"\n", false, 0},
        {"", false, 0},
        {"\xd9\xa8\xd9\xa6\n", false, 0},  // 86 in Arabic-Indic digits
    };
    for (const Case& c : cases) {
        unsigned status = 12345;
        EXPECT_EQ(lockkeeper::parseStatus(c.text, status), c.read) << '"' << c.text << '"';
        EXPECT_EQ(status, c.read ? c.status : 12345u) << '"' << c.text << '"';
    }
    for (unsigned status : {0u, 1u, 9u, 10u, 86u, 4294967295u}) {
        unsigned again = 1;
        EXPECT_TRUE(lockkeeper::parseStatus(lockkeeper::statusText(status), again)) << status;
        EXPECT_EQ(again, status);
    }
}

// The keeper's note is anything at its name: a regular file (what the keeper writes) says the
// keyboard was held; a folder, a FIFO or a link there cannot be read, and so cannot say it was not:
// held too, with why; nothing there is the only "not held".
TEST(LockKeeperFiles, ANoteThatCannotBeReadCountsAsHeld) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;  // null: nothing there
        bool held;
        const char* why;
    };
    const Case cases[] = {
        {"nothing", nullptr, false, ""},
        {"the keeper's note", [](const std::string& at) { std::ofstream(at) << ""; }, true, ""},
        {"a folder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); }, true,
         "not a regular file that can be opened"},
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, true,
         "not a regular file that can be opened"},
        {"a dangling link", [](const std::string& at) { ASSERT_EQ(::symlink("/nonexistent", at.c_str()), 0); },
         true, "not a regular file that can be opened"},
    };
    for (const Case& c : cases)
        for (const auto note : {lockkeeper::heldKeyboardNote, lockkeeper::heldPointerNote}) {
            testutil::TempDir dir;
            const std::string at = note(dir / lockkeeper::kStatusFile);
            if (c.plant) c.plant(at);
            ASSERT_FALSE(HasFatalFailure()) << c.what;
            std::string why = "stale";
            EXPECT_EQ(lockkeeper::noteLeft(at, why), c.held) << c.what << " at " << at;
            EXPECT_EQ(why, c.why) << c.what;
        }
}

}  // namespace
