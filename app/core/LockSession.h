#pragma once
// The tray instance's decisions, without windows: when the idle timer is armed, when the presence
// check runs, when the session locks, what an unlock leads to (an adaptation of the model only
// after a password), and what a suspend, a resume or a session change does meanwhile. One activity
// runs at a time; every entry looks at the state first. The outside world (timer, idle clock,
// camera, checker, unlock screen, lockdown, tray icon, settings dialog) is behind LockWorld.
#include <string>

#include "platform/windows_types.h"

class SessionGuardCore;

class LockWorld {
public:
    // A camera is configured; it may still be missing or unusable.
    virtual bool cameraChosen() = 0;
    // The configured camera is among the system's capture devices.
    virtual bool cameraReady() = 0;
    virtual bool modelReady() = 0;
    // The tick count and the tick of the last user input; false when the input time is unknown.
    virtual bool readIdleClock(DWORD& now, DWORD& lastInput) = 0;
    // A one-shot timer that calls LockSession::onIdleTimeout; arming again replaces it.
    virtual void armIdleTimer(unsigned delay) = 0;
    virtual void disarmIdleTimer() = 0;
    virtual bool screenSaverRunning() = 0;
    // Off while the tray runs; its timeout kept for the end.
    virtual void disableScreenSaver() = 0;
    // false when the check cannot start (no camera, a graph that cannot be built or run).
    virtual bool startPresenceChecker() = 0;
    // Whether the running check ended for want of a verdict (its time limit), not on the camera's
    // answer.
    virtual bool presenceCheckTimedOut() = 0;
    virtual void deletePresenceChecker() = 0;
    virtual void startUnlockScreen() = 0;
    // A lock keeper holds a lock now (this tray's or an earlier one's).
    virtual bool lockInProgress() = 0;
    // A lock's cover shows that no live process holds: every process of that lock died.
    virtual bool coverLeftBehind() = 0;
    // A keeper's cover is up (it said so in its status file).
    virtual bool keeperCoverUp() = 0;
    // The unlock thread of a lock that an earlier tray started: it waits for that lock's end.
    virtual void awaitUnlockScreen() = 0;
    // A fresh unlock screen in place of the running one; the lock stays.
    virtual void restartUnlockScreen() = 0;
    // false when the enrollment thread could not be started.
    virtual bool startAdaptation(const std::string& prefix) = 0;
    virtual void setTaskLockdown(bool locked) = 0;
    virtual void setTrayIcon(const char* resource) = 0;
    // The tray icon's menu, greyed while an activity runs.
    virtual void enableTray(bool enabled) = 0;
    // A balloon of the tray icon, under the product's title.
    virtual void showNotice(const std::string& text, unsigned iconFlags) = 0;
    // One settings dialog, modally: true when it was closed with OK; cameraChanged tells whether
    // the camera was changed.
    virtual bool runSettingsDialog(int page, bool& cameraChanged) = 0;
    // The system's delay inhibitor for sleep: while it is held, a sleep waits for its release (up
    // to the system's own limit). false where the system gives none.
    virtual bool holdSleepDelay() = 0;
    virtual void releaseSleepDelay() = 0;
    // While on, LockSession::onLockCovers is called once the lock's cover is up.
    virtual void watchForCover(bool on) = 0;
    // Lists the capture devices and makes the first that passes the resolution test the configured
    // camera (saved); false when none does.
    virtual bool selectDefaultCamera() = 0;

protected:
    ~LockWorld() = default;
};

class LockSession {
public:
    enum class State { Idle, Checking, Locked, Adapting, Settings };

    LockSession(SessionGuardCore& core, LockWorld& world) : core(core), world(world) {}

    State state() const { return current; }
    bool isEnabled() const { return enabled; }

    // Arms the idle timer for the rest of the delay, elapsed ms of it gone; only when idle, enabled,
    // with a camera chosen and a model.
    void startIdleTimer(unsigned elapsed);
    void stopIdleTimer();
    void onIdleTimeout();
    // Whether Alt+L and the menu's Lock lock now: once the user has a face model, with or without a
    // camera (without one the password alone opens the lock).
    bool lockOffered() { return world.modelReady(); }
    // A lock, after a presence check or at once (Alt+L, the menu).
    void lockSession(bool checkPresence);
    void onPresenceCheckEnded(bool passed);
    // The unlock screen was opened with this status.
    void onSessionUnlocked(int status);
    // The enrollment thread ended; false when it was not this session's adaptation (the settings
    // dialog's enrollment).
    bool onModelThreadDone(bool built);
    // A logoff or lock of the desktop session: the watching stops; during a lock, a fresh screen.
    void onSuspend();
    // The machine goes to sleep: an open session is locked first (as Alt+L, with no presence check
    // and no screen-saver box), and the sleep inhibitor is released once the lock's cover is up;
    // otherwise as onSuspend, and the sleep may go on at once.
    void onSleep();
    // A resume (also a logon or unlock of the desktop session): the sleep inhibitor is taken
    // again; during a lock a fresh screen, else watching again.
    void onResume();
    // The lock started for a sleep covers the screen.
    void onLockCovers();
    // From start-up on: a sleep waits for the lock (logged when the system gives no inhibitor).
    void holdSleep();
    void toggleEnabled();
    void showSettingsDialog(int page);

    // At start-up: watch when the user is ready; else choose a camera when none is configured, or
    // open the settings for the model. A configured camera that is missing is kept, and with it the
    // user's model and samples: the lock then opens by password until the camera is back.
    void startWatching();
    // At start-up, when a lock that an earlier tray started still holds the session: this session
    // is locked until its end, which comes as onSessionUnlocked, and true. A cover left by a lock
    // whose every process died is locked again at once (it takes no key: only a new lock's screen
    // can open it), and true.
    bool awaitLockInProgress();
    // Puts a lock that was begun outside the session (an unlock thread started by hand) in place.
    void assumeLocked() { current = State::Locked; }
    // Whether the tray may end now (a close request, a signal) and leave the session as it is: not
    // locked, or locked by a keeper whose cover is up. A lock that the tray covers itself, or hands
    // to a keeper that is not up yet, keeps it (said once).
    bool mayEnd();
    // Back to a fresh start: idle, enabled, nothing told yet.
    void reset();

private:
    void log(const std::string& line);
    void lock();
    void watchAgain();
    // Once per spell of an unusable camera: the user learns why the session locked by itself.
    void tellCameraUnusable();
    void letSleep();

    SessionGuardCore& core;
    LockWorld& world;
    State current = State::Idle;
    bool endWaitSaid = false;  // mayEnd said why the tray stays
    bool enabled = true;
    bool timerMade = false;
    bool cameraUnusableTold = false;
    bool sleepHeld = false;     // the sleep inhibitor is held
    bool coverAwaited = false;  // a sleep waits for the lock's cover
    bool noSleepDelayTold = false;
};
