// The tray instance's side of the lock session: the timer, the presence checker, the unlock thread,
// the adaptation thread, the tray icon and the settings dialog that the session's decisions drive;
// and the default camera.
#include <wx/msgdlg.h>

#include "app/capture/PresenceChecker.h"
#include "app/capture/WallClock.h"
#include "app/core/EnrollmentThread.h"
#include "app/core/ProductConstants.h"
#include "app/core/SessionLockdown.h"
#include "app/gui/SessionGuardApp.h"
#include "app/gui/SettingsDialog.h"
#include "app/gui/TrayIcon.h"
#include "app/gui/UnlockThread.h"
#include "platform/cover/LockCover.h"
#include "platform/kernel.h"
#include "platform/session.h"
#include "platform/user.h"
#include "platform/utf8_text.h"
#include "src/Logger.h"

bool SessionGuardApp::readIdleClock(DWORD& now, DWORD& lastInput) { return readSystemIdleClock(now, lastInput); }

void SessionGuardApp::armIdleTimer(unsigned delay) {
    if (!idleTimer) idleTimer = new wxTimer(this, 1);
    idleTimer->Start(static_cast<int>(delay), wxTIMER_ONE_SHOT);
}

void SessionGuardApp::disarmIdleTimer() {
    if (idleTimer) idleTimer->Stop();
}

bool SessionGuardApp::startPresenceChecker() {
    presenceChecker = new PresenceChecker();
    if (presenceChecker->start()) return true;
    delete presenceChecker;
    presenceChecker = nullptr;
    return false;
}

bool SessionGuardApp::presenceCheckTimedOut() { return presenceChecker && presenceChecker->timedOut(); }

void SessionGuardApp::deletePresenceChecker() {
    delete presenceChecker;
    presenceChecker = nullptr;
}

void SessionGuardApp::startUnlockScreen() {
    // The keeper writes its status once its cover is up (watchForCover): an earlier lock's is gone
    // before this one starts.
    const std::string status = UnlockThread::statusFilePath();
    if (!status.empty()) DeleteFileA(status.c_str());
    unlockThread = new UnlockThread(logger);
    unlockThread->Create();
    unlockThread->Run();
}

bool SessionGuardApp::lockInProgress() { return UnlockThread::lockInProgress(); }

bool SessionGuardApp::coverLeftBehind() { return lockcover::coverLeftBehind(); }

void SessionGuardApp::awaitUnlockScreen() {
    unlockThread = new UnlockThread(logger, true);
    unlockThread->Create();
    unlockThread->Run();
}

void SessionGuardApp::restartUnlockScreen() {
    if (unlockThread) UnlockThread::restartUnlockScreenIfRunning(unlockThread);
}

bool SessionGuardApp::startAdaptation(const std::string& prefix) { return EnrollmentThread::start(*this, prefix, true); }

void SessionGuardApp::setTaskLockdown(bool locked) {
    setTaskSwitching(!locked);
    setTaskManager(!locked);
}

void SessionGuardApp::enableTray(bool on) {
    if (!trayIcon) return;
    if (on)
        trayIcon->enable();
    else
        trayIcon->disable();
}

void SessionGuardApp::showNotice(const std::string& text, unsigned iconFlags) {
    // A path or a camera name in it may hold bytes that are not UTF-8 (a Latin-1 home): they show as
    // U+FFFD, where the toolkit would take none of the text.
    showBalloon(kProductConstants[PC_TITLE], wxString::FromUTF8(tarvelo_platform::validUtf8(text)), 10000,
                static_cast<int>(iconFlags));
}

void SessionGuardApp::onModelThreadDone(wxCommandEvent& event) {
    const bool built = event.GetInt() == MODEL_BUILT;
    if (!session.onModelThreadDone(built) && settingsDialog) settingsDialog->onEnrollmentDone(built);
}

bool SessionGuardApp::runSettingsDialog(int page, bool& cameraChanged) {
    settingsDialog = new SettingsDialog(*this, nullptr, page);
    const int result = settingsDialog->ShowModal();
    cameraChanged = settingsDialog->isCameraChanged();
    if (settingsDialog) {
        delete settingsDialog;
        settingsDialog = nullptr;
    }
    return result == wxID_OK;
}

bool SessionGuardApp::holdSleepDelay() {
    return tarvelo_platform::holdSleepDelay(kProductConstants[PC_TITLE],
                                            "Locks the session before the computer sleeps");
}

void SessionGuardApp::releaseSleepDelay() { tarvelo_platform::releaseSleepDelay(); }

void SessionGuardApp::watchForCover(bool on) {
    if (!on) {
        if (coverTimer) coverTimer->Stop();
        return;
    }
    if (!coverTimer) coverTimer = new wxTimer(this, 2);
    coverTimer->Start(50);
}

bool SessionGuardApp::keeperCoverUp() {
    const std::string status = UnlockThread::statusFilePath();
    return !status.empty() && fileExists(status);
}

void SessionGuardApp::onCoverTimer(wxTimerEvent&) {
    if (keeperCoverUp()) session.onLockCovers();
}
