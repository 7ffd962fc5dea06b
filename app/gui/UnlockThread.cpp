#include "app/gui/UnlockThread.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <wx/app.h>

#include "app/capture/Notifications.h"
#include "app/core/ProductConstants.h"
#include "app/core/ScreenSaver.h"
#include "app/core/LockKeeper.h"
#include "platform/cover/LockCover.h"
#include "src/Logger.h"

namespace {
// Threads whose worker has not ended yet: a forced end reaches only those.
std::mutex g_liveLock;
std::set<UnlockThread*> g_live;

void sleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

UnlockThread::UnlockThread(Logger* logger, bool awaitRunningLock)
    : wxThread(wxTHREAD_DETACHED),
      logger(logger),
      awaiting(awaitRunningLock),
      keeper({"lock keeper", keeperCommandLine(), "", "Starting the lock keeper...",
              "ERROR: Failed to start the lock keeper", "", startLimit, restartInterval, DWORD(kStillLocked)},
             logger),
      screens({"unlock screen", commandLine(), kProductConstants[PC_LOCK_DESKTOP],
               "Execute a new instance of Tarvelo in the new desktop...",
               "ERROR: Failed to execute a new instance of Tarvelo in the new desktop",
               "Waiting until until process exits...", startLimit, restartInterval, DWORD(kStillLocked)},
              logger),
      secret(lockSecret(awaitRunningLock)),
      keeperSecret(secret),
      screenSecret(secret),
      coverWatch(screens, [this](const std::string& line) { log(line); }) {
    log("Creation of the Unlock thread...");
    lockcover::setSecret(secret);
    keeper.beforeStart = [this](std::vector<std::string>& environment) { keeperSecret.give(environment); };
    // A keeper's first beat says its cover is up: this thread's own, if any, goes then.
    keeper.tick = [this](const supervisor::Beats* beats) {
        if (beats) keeperSecret.started();
        if (beats && beats->alive) releaseCover();
    };
    screens.beforeStart = [this](std::vector<std::string>& environment) {
        environment.push_back(std::string(lockkeeper::kNoticeVariable) + "=" + notice);
        // This thread's cover holds the keyboard as the keeper's does: the keys go to the screen.
        keys.give(environment);
        screenSecret.give(environment);
        if (const std::string status = statusFilePath(); !status.empty())
            environment.push_back(std::string(lockkeeper::kStatusVariable) + "=" + status);
    };
    screens.tick = [this](const supervisor::Beats* beats) {
        if (beats) {
            keys.started();
            screenSecret.started();
        }
        if (coverHeld) coverWatch.tick();
    };
    std::lock_guard<std::mutex> guard(g_liveLock);
    g_live.insert(this);
}

UnlockThread::~UnlockThread() {
    log("Destruction of the Unlock thread...");
    releaseCover();
    if (lockDesktop) {
        log("Closing the new desktop...");
        CloseDesktop(lockDesktop);
        if (savedInputDesktop) CloseDesktop(savedInputDesktop);
    }
    std::lock_guard<std::mutex> guard(g_liveLock);
    g_live.erase(this);
}

std::string UnlockThread::executable = kProductConstants[PC_EXECUTABLE];
std::string UnlockThread::keeperLog = kTrayLogFile;
std::string UnlockThread::keeperProgram = lockkeeper::kProgram;

std::string UnlockThread::commandLine() {
    return executable + " --lock " + (screenSaverConfigured ? "--screensaver" : "");
}

std::string UnlockThread::keeperCommandLine() {
    using lockkeeper::quoted;
    return quoted(keeperProgram) + " --desktop " + quoted(kProductConstants[PC_LOCK_DESKTOP]) +
           " --log " + quoted(keeperLog) + " --status " + quoted(statusFilePath()) + " --start-limit " +
           std::to_string(startLimit) + " --restart-interval " + std::to_string(restartInterval) + " -- " +
           commandLine();
}

bool UnlockThread::lockInProgress() { return lockkeeper::nameHeld(lockkeeper::kMutex); }

std::string UnlockThread::statusFilePath() {
    const std::string folder = tarvelo_platform::privateRuntimeFolder();
    return folder.empty() ? "" : folder + "/" + lockkeeper::kStatusFile;
}

std::string UnlockThread::secretFilePath() {
    const std::string folder = tarvelo_platform::privateRuntimeFolder();
    return folder.empty() ? "" : folder + "/" + lockkeeper::kSecretFile;
}

lockcover::Secret UnlockThread::lockSecret(bool awaitRunningLock) {
    lockcover::Secret secret;
    const std::string path = secretFilePath();
    if (awaitRunningLock && !path.empty() && lockkeeper::readKeptSecret(path, secret)) return secret;
    secret = lockcover::newSecret();
    std::string why;
    // Without it a tray that takes the lock on can only start anew: the lock holds all the same.
    if (!path.empty()) (void)lockkeeper::keepSecret(path, secret, why);
    return secret;
}

DWORD UnlockThread::startLimit = 30000;
DWORD UnlockThread::restartInterval = 1000;

void UnlockThread::log(const std::string& line) {
    if (logger) logger->log(line);
}

void UnlockThread::post(int code, long held) {
    if (!wxTheApp) return;
    wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, ID_SESSION_UNLOCKED);
    event.SetInt(code);
    event.SetExtraLong(held);
    wxTheApp->AddPendingEvent(event);
}

DWORD UnlockThread::awaitLockInProgress() {
    log("Waiting for the end of the lock in progress...");
    while (lockInProgress()) sleepMs(200);
    DWORD status = DWORD(kStillLocked);
    const std::string path = statusFilePath();
    unsigned read = 0;
    std::string why;
    if (lockkeeper::readStatus(path, read, why))
        status = read;
    else if (!why.empty())
        log("WARNING: The status of the lock in progress " + path + " is " + why + ", it is no unlock");
    if (!path.empty()) DeleteFileA(path.c_str());
    log("The lock in progress ended with the status " + std::to_string(status));
    return status;
}

wxThread::ExitCode UnlockThread::Entry() {
    log("Starting the Unlock thread...");
    LogIndent indent(logger);
    const std::string statusPath = statusFilePath();
    // What other programs held is this lock's to tell from its start; a lock in progress left its own.
    if (!awaiting && !statusPath.empty()) {
        DeleteFileA(lockkeeper::heldKeyboardNote(statusPath).c_str());
        DeleteFileA(lockkeeper::heldPointerNote(statusPath).c_str());
    }
    DWORD status = DWORD(kStillLocked);
    bool unlocked = false;
    if (awaiting) {
        status = awaitLockInProgress();
        const lockkeeper::AwaitedEnd end = lockkeeper::awaitedEnd(status, [] { return lockcover::coverShows(); });
        if (end == lockkeeper::AwaitedEnd::ServerGone) {
            log("The lock in progress was on an X server that has gone, nothing of it is left to unlock");
            finish(status);
            return 0;
        }
        if (status == DWORD(kDisplayGone))
            log("WARNING: The lock in progress said its X server had gone, but its cover shows here, locking again...");
        unlocked = end == lockkeeper::AwaitedEnd::Unlocked;
    }
    for (bool keeperRan = false; !unlocked;) {
        if (keeperRan) log("ERROR: The lock keeper ended without authentication, starting it again...");
        keeper.waitForRestart();
        if (!statusPath.empty()) DeleteFileA(statusPath.c_str());  // an earlier lock's
        const supervisor::Supervisor::Run run = keeper.runOnce();
        keeperSecret.started();
        if (!statusPath.empty()) DeleteFileA(statusPath.c_str());  // this tray has the status
        status = lockkeeper::runStatus(run);
        const lockkeeper::KeeperRun held = lockkeeper::keeperRun(run, [] { return lockInProgress(); });
        keeperRan = held == lockkeeper::KeeperRun::HeldTheLock;
        if (keeperRan) {
            unlocked = lockkeeper::isUnlockStatus(status);
        } else if (held == lockkeeper::KeeperRun::AnotherHolds) {
            unlocked = lockkeeper::isUnlockStatus(status = awaitLockInProgress());
        } else {
            unlocked = runScreenHere(run.started ? "it ended before it held the lock" : run.failure, status);
        }
    }
    log("Event: Unlocked");
    log("Notifying the application about the unlock...");
    finish(status);
    return 0;
}

void UnlockThread::finish(DWORD status) {
    const long held = heldDuringTheLock();
    // This tray's own cover goes with the lock, and a screen's that handed over to it hears so.
    if (coverHeld) lockcover::sayLockEnded();
    releaseCover();
    if (const std::string secretPath = secretFilePath(); !secretPath.empty()) DeleteFileA(secretPath.c_str());
    post(static_cast<int>(status), held);
}

long UnlockThread::heldDuringTheLock() {
    // This tray's own cover, when it held the lock, tells as the notes do.
    long held = coverHeld && lockcover::keyboardWasHeldElsewhere() ? kKeyboardHeld : 0;
    if (coverHeld && lockcover::pointerWasHeldElsewhere()) held |= kPointerHeld;
    // The lock's programs leave a note when another program held the keyboard or the pointer during
    // the lock; a note that cannot be read is taken as one that says so, and is said too.
    if (const std::string statusPath = statusFilePath(); !statusPath.empty()) {
        for (const auto& [note, bit] : {std::pair<std::string, long>{lockkeeper::heldKeyboardNote(statusPath), kKeyboardHeld},
                                        std::pair<std::string, long>{lockkeeper::heldPointerNote(statusPath), kPointerHeld}}) {
            std::string why;
            if (lockkeeper::noteLeft(note, why)) held |= bit;
            if (!why.empty())
                log("WARNING: The lock's note " + note + " is there but cannot be read (" + why +
                    "), taking it that another program held the " + (bit == kKeyboardHeld ? "keyboard" : "pointer"));
            DeleteFileA(note.c_str());
        }
    }
    if (held & kKeyboardHeld)
        log("WARNING: Another program held the keyboard during the lock, what was typed may have reached it");
    if (held & kPointerHeld)
        log("WARNING: Another program held the pointer during the lock, what was clicked may have reached it");
    return held;
}

bool UnlockThread::runScreenHere(const std::string& why, DWORD& status) {
    notice = "The lock keeper could not start (" + why + "), so " + kProductConstants[PC_TITLE] +
             " holds this lock itself.";
    if (!coverHeld) {
        log("WARNING: No lock keeper holds the lock, covering the session here (" + why + ")");
        if (!lockDesktop) {
            log("Saving original desktop handles...");
            savedThreadDesktop = GetThreadDesktop(GetCurrentThreadId());
            savedInputDesktop = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
            log("Creation of a new desktop...");
            lockDesktop = CreateDesktopA(kProductConstants[PC_LOCK_DESKTOP], nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        }
        log("Switch to the new desktop...");
        // The keeper's cover, once one starts, takes the lock over from this tray's.
        const std::string keeper = lockcover::programBeside(keeperProgram);
        lockcover::setSuccessors([keeper](int pid) { return lockcover::runsProgram(pid, keeper); });
        lockcover::setPeers(lockkeeper::lockPrograms("/proc/self/exe"));
        // Without the cover the unlock screen still covers the screen on its own.
        coverHeld = lockDesktop && SetThreadDesktop(lockDesktop) && SwitchDesktop(lockDesktop);
        coverWatch.switched = coverHeld;
        if (!coverHeld) log("ERROR: Failed to switch to the new desktop");
    }
    screens.waitForRestart();
    const supervisor::Supervisor::Run run = screens.runOnce();
    keys.ended();
    screenSecret.started();
    // A screen ended here (silent, or a forced end) opened nothing.
    status = lockkeeper::runStatus(run);
    if (lockkeeper::isUnlockStatus(status)) return true;
    // A screen that cannot start was said so by the supervisor, no more than once a minute.
    if (run.started) log("ERROR: The unlock screen ended without authentication, starting it again...");
    return false;
}

void UnlockThread::releaseCover() {
    if (!coverHeld) return;
    coverHeld = false;
    log("Restoration of the original desktop...");
    if (savedInputDesktop) SwitchDesktop(savedInputDesktop);
    if (savedThreadDesktop) SetThreadDesktop(savedThreadDesktop);
}

void UnlockThread::restartUnlockScreen() {
    log("Restarting the unlock screen...");
    LogIndent indent(logger);
    // The keeper ends its screen and starts another; a screen run here is ended the same way.
    // Between two keepers, or waiting for an earlier tray's lock: the next screen starts anyway.
    if (!keeper.signalChild(SIGUSR1)) screens.endChild();
}

bool UnlockThread::anyRunning() {
    std::lock_guard<std::mutex> guard(g_liveLock);
    return !g_live.empty();
}

bool UnlockThread::restartUnlockScreenIfRunning(UnlockThread* thread) {
    // Held across the call, so the worker's end waits until the forced end is done with the object.
    std::lock_guard<std::mutex> guard(g_liveLock);
    if (!g_live.count(thread)) return false;
    thread->restartUnlockScreen();
    return true;
}
