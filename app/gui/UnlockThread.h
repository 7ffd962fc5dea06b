#pragma once
// Runs a lock through the lock keeper (app/core/LockKeeper.h), a process of its own that holds
// the lock desktop and starts the unlock-screen instance of the program there, again and again,
// until one ends with an unlock status. The keeper ends with that status: then this thread tells
// the application (ID_SESSION_UNLOCKED, with the status as the event's integer, and kKeyboardHeld
// as its extra value when another program held the keyboard during the lock). A keeper that
// ends otherwise (killed, or ended here after 5 s without a beat) is started again, at most once a
// second. While no keeper can hold the lock (it cannot start, or ends before its first beat), this
// thread covers the session itself and runs the unlock screens as a keeper would, trying the keeper
// again each time a screen ends without an unlock; the screen is told why.
// A lock that outlives its tray is found by the next tray, whose thread waits for its end and
// takes its status from the keeper's status file (none: no unlock, so it locks again).
// A detached thread: the object deletes itself when its worker ends.
#include <string>

#include <wx/thread.h>

#include "app/core/LockKeeper.h"
#include "app/core/supervisor/Supervisor.h"
#include "platform/kernel.h"
#include "platform/user.h"

class Logger;

class UnlockThread : public wxThread {
public:
    // The event's extra value: what another program held during the lock.
    static constexpr long kKeyboardHeld = 1, kPointerHeld = 2;
    // Waiting for a lock in progress (lockInProgress) before anything else, or a new lock. Logs to
    // logger (may be null), which must outlive the thread.
    explicit UnlockThread(Logger* logger, bool awaitRunningLock = false);
    ~UnlockThread() override;

    // Ends the running unlock screen by force (suspend, resume, a session change): the lock stays
    // and the keeper starts a new screen. GUI thread.
    void restartUnlockScreen();
    // restartUnlockScreen on that thread when it is still alive; false when it has already gone.
    static bool restartUnlockScreenIfRunning(UnlockThread* thread);
    // A thread whose worker has not ended yet: it still writes to its logger.
    static bool anyRunning();
    // The command line of the unlock-screen instance.
    static std::string commandLine();
    // The command line of the lock keeper that runs it.
    static std::string keeperCommandLine();
    // A keeper holds a lock now (this tray's or an earlier one's).
    static bool lockInProgress();
    // Where a keeper leaves the status of its lock's end.
    static std::string statusFilePath();
    // Where the tray keeps the lock's secret for the lock's length ("" without a private folder).
    static std::string secretFilePath();

    // The program started on the lock desktop (the product's executable; tests start a script).
    static std::string executable;
    // The lock keeper's program (found beside the executable; tests name one that is missing).
    static std::string keeperProgram;
    // The keeper's log (the tray's, in the shared working folder; tests give another).
    static std::string keeperLog;
    // How long an unlock screen may take to start beating before it is ended and started again (ms).
    static DWORD startLimit;
    // Least time between two starts of the unlock screen, and of the keeper (ms).
    static DWORD restartInterval;

protected:
    ExitCode Entry() override;

private:
    void log(const std::string& line);
    void post(int code, long held = 0);
    // The status that the lock in progress ended with, once it has ended.
    DWORD awaitLockInProgress();
    // What another program held during the lock (kKeyboardHeld, kPointerHeld), from the notes of
    // the lock's programs and this thread's own cover; the notes go.
    long heldDuringTheLock();
    // The lock is over with that status: what was held is told, this thread's cover and the lock's
    // secret go, and the application hears of the end.
    void finish(DWORD status);
    // Covers the session and runs one unlock screen here, no keeper being able to (why); true when
    // it ended with an unlock status (in status).
    bool runScreenHere(const std::string& why, DWORD& status);
    // Takes this thread's cover down, when it holds one.
    void releaseCover();

    Logger* logger;
    bool awaiting;
    supervisor::Supervisor keeper, screens;
    std::string notice;  // why the tray runs the screen, for the screen to say
    HDESK savedThreadDesktop = nullptr, savedInputDesktop = nullptr, lockDesktop = nullptr;
    bool coverHeld = false;
    lockkeeper::ScreenKeys keys;
    // This lock's secret, for this thread's cover and every keeper and screen it starts: the lock
    // in progress's, when this thread waits for one, else a new one.
    static lockcover::Secret lockSecret(bool awaitRunningLock);
    const lockcover::Secret secret;
    lockkeeper::HandedSecret keeperSecret, screenSecret;
    // This thread's cover, put up again when the server drops it.
    lockkeeper::CoverWatch coverWatch;
};
