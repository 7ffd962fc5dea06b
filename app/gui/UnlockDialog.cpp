/*
 * Locks the session down while the unlock screen shows and hands every decision to the attempt.
 * The constructor covers the work area, turns off task switching and the Task Manager, routes the
 * window's messages to the attempt and starts the camera watch. The idle timer, camera watch and
 * messages all go to the attempt, and the attempt calls back unlocked() once the screen may open.
 * onClose refuses until then; after that it restores task switching and the Task Manager, stops
 * the timers, destroys the dialog and ends the main loop.
 */
#include "app/gui/UnlockDialog.h"

#include <wx/app.h>
#include <wx/gdicmn.h>

#include "app/capture/WallClock.h"
#include "app/core/ProductConstants.h"
#include "app/core/SessionGuardCore.h"
#include "app/core/SessionLockdown.h"
#include "app/gui/UnlockHeartbeat.h"
#include "app/gui/WindowBridge.h"
#include "platform/kernel.h"
#include "src/Logger.h"

wxIMPLEMENT_ABSTRACT_CLASS(UnlockDialog, wxDialog);

wxBEGIN_EVENT_TABLE(UnlockDialog, wxDialog)
    EVT_INIT_DIALOG(UnlockDialog::onInitDialog)
    EVT_CLOSE(UnlockDialog::onClose)
    EVT_TIMER(1, UnlockDialog::onIdleTimer)
    EVT_TIMER(UnlockDialog::kCameraWatchId, UnlockDialog::onCameraWatch)
wxEND_EVENT_TABLE()

UnlockDialog::UnlockDialog(UnlockHost& host, wxWindow* parent)
    : host(host), cameraWatch(this, kCameraWatchId), attempt(host.core(), *this) {
    log("Creation of the Unlock dialog...");
    LogIndent indent(logger());
    Create(parent, wxID_ANY, kProductConstants[PC_TITLE], wxDefaultPosition, wxDefaultSize, 0, "dialog");
    Maximize(true);
    // Without a window manager maximising does nothing: cover the work area by hand.
    SetSize(wxGetClientDisplayRect());
    log("Disabling Task switching...");
    setTaskSwitching(false);
    log("Disabling Task Manager...");
    // The policy's hive may be locked by another process: the screen shows all the same.
    if (!setTaskManager(false))
        log("WARNING: The Task Manager policy could not be written, showing this screen anyway");
    // Messages reach MSWWindowProc and from there attempt.onMessage; the hook is detached both in
    // onClose and in the destructor.
    attachMessageQueue(this, [this](UINT m, WPARAM w, LPARAM l) { return MSWWindowProc(m, w, l); });
    // Every 500 ms attempt.checkStream looks at the camera's stream.
    cameraWatch.Start(500);
}

UnlockDialog::~UnlockDialog() {
    detachMessageQueue(this);
    delete idleTimer;
}

void UnlockDialog::onInitDialog(wxInitDialogEvent& event) {
    attempt.startVerification();
    event.Skip();
}

Logger* UnlockDialog::logger() const { return host.core().logger; }

void UnlockDialog::log(const std::string& line) const { host.core().log(line); }

HWND UnlockDialog::messageWindow() { return windowHandle(this); }

void UnlockDialog::armIdleTimer(unsigned delay, bool repeating) {
    // Created on first use with id 1, which the event table maps to onIdleTimer; later calls
    // restart the same timer.
    if (!idleTimer) idleTimer = new wxTimer(this, 1);
    idleTimer->Start(static_cast<int>(delay), repeating ? wxTIMER_CONTINUOUS : wxTIMER_ONE_SHOT);
}

void UnlockDialog::disarmIdleTimer() {
    if (idleTimer) idleTimer->Stop();
}

LogonCheck::Run UnlockDialog::logonCheck(const std::string& user, const std::string& domain,
                                         const std::string& password) {
    AccountHost& account = host;
    // The strings are copied into the check, so it does not depend on the caller's strings living
    // on; only the host is held by reference.
    return [&account, user, domain, password] { return account.logonUser(user, domain, password); };
}

LogonCheck::Post UnlockDialog::poster() {
    return [](std::function<void()> task) {
        // Without an application object the task is dropped and never runs.
        if (wxTheApp) wxTheApp->CallAfter(std::move(task));
    };
}

void UnlockDialog::onCameraWatch(wxTimerEvent&) { attempt.checkStream(); }

bool UnlockDialog::readIdleClock(DWORD& now, DWORD& lastInput) { return readSystemIdleClock(now, lastInput); }

void UnlockDialog::onIdleTimer(wxTimerEvent&) { attempt.onIdleTimer(); }

bool UnlockDialog::MSWWindowProc(UINT message, WPARAM wParam, LPARAM) { return attempt.onMessage(message, wParam); }

void UnlockDialog::unlocked(int status) {
    heartbeat::unlocking();
    host.setUnlockStatus(status);
    // The heartbeat is sent and the status set before closing; Close(false) still passes through
    // onClose, which may veto it.
    Close(false);
}

void UnlockDialog::onClose(wxCloseEvent& event) {
    if (!attempt.isUnlocked()) {
        log("WARNING: Close request refused, the session stays locked");
        // A close that cannot be vetoed is still not acted on: nothing is torn down or destroyed.
        if (event.CanVeto()) event.Veto();
        return;
    }
    log("Closing the Unlock dialog...");
    LogIndent indent(logger());
    log("Enabling the Task switching...");
    setTaskSwitching(true);
    log("Enabling the Task Manager...");
    // The result is not checked here, unlike when the screen opened.
    setTaskManager(true);
    if (idleTimer) {
        log("Stopping the Idle timer...");
        idleTimer->Stop();
        delete idleTimer;
        idleTimer = nullptr;
    }
    cameraWatch.Stop();
    detachMessageQueue(this);
    attempt.close();
    Destroy();
    // The only end of the unlock-screen instance's loop (no main loop runs elsewhere).
    if (wxTheApp) wxTheApp->ExitMainLoop();
}
