#pragma once
// The application object of both instances of the program: the tray instance, which watches the
// user's inactivity and locks the session, and the unlock-screen instance ("--lock"), which shows
// the unlock dialog on the lock desktop. The windows reach it through the host interface of their
// role (WindowHosts.h), which it gives them when it makes them.
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/timer.h>

#include "app/core/LockSession.h"
#include "app/core/ProductConstants.h"
#include "app/core/ScreenSaver.h"
#include "app/core/SessionGuardCore.h"
#include "app/gui/UnlockThread.h"
#include "app/gui/WindowHosts.h"
#include "platform/windows_types.h"

class EndSignals;
class FileLogger;
class PresenceChecker;
class SettingsDialog;
class TrayIcon;
class UnlockThread;


class SessionGuardApp : public wxApp,
                        public SessionGuardCore,
                        public TrayHost,
                        public SettingsHost,
                        public UnlockHost,
                        protected LockWorld {
public:
    SessionGuardApp();
    ~SessionGuardApp() override;

    bool OnInit() override;
    // The unlock-screen instance ends with unlockStatus, whatever ended its event loop.
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // ---- session control (tray instance, GUI thread): the decisions are the session's ----
    using SessionState = LockSession::State;
    SessionState getSessionState() const { return session.state(); }
    void startIdleTimer(unsigned int elapsed) { session.startIdleTimer(elapsed); }
    void stopIdleTimer() { session.stopIdleTimer(); }
    void onIdleTimeout(wxTimerEvent&) { session.onIdleTimeout(); }
    bool lockOffered() override { return session.lockOffered(); }
    void lockSession(bool checkPresence) override { session.lockSession(checkPresence); }
    void onPresenceCheckSucceeded(wxCommandEvent&) { session.onPresenceCheckEnded(true); }
    void onPresenceCheckFailed(wxCommandEvent&) { session.onPresenceCheckEnded(false); }
    void onSessionUnlocked(wxCommandEvent& event) {
        const bool locked = session.state() == SessionState::Locked;
        if (locked) unlockThread = nullptr;  // it ended itself
        session.onSessionUnlocked(event.GetInt());
        if (locked && (event.GetExtraLong() & UnlockThread::kKeyboardHeld))
            showNotice("Another program held the keyboard during the lock: what was typed may have reached it.",
                       NIIF_WARNING);
        if (locked && (event.GetExtraLong() & UnlockThread::kPointerHeld))
            showNotice("Another program held the pointer during the lock: what was clicked may have reached it.",
                       NIIF_WARNING);
    }
    void onModelThreadDone(wxCommandEvent& event);
    void onSuspend() override { session.onSuspend(); }
    void onSleep() override { session.onSleep(); }
    void onResume() override { session.onResume(); }
    void toggleEnabled() override { session.toggleEnabled(); }
    void showSettingsDialog(int page) override { session.showSettingsDialog(page); }
    bool selectDefaultCamera() override { return chooseDefaultCamera(); }
    bool isEnabled() const override { return session.isEnabled(); }
    bool isAdaptationRunning() const { return adaptationRunning; }

    // Sets the tray icon (when there is one) to the named resource with the product name as tooltip.
    void setTrayIcon(const char* resource) override;
    void showBalloon(const wxString& title, const wxString& text, unsigned timeout, int iconFlags) override;
    // The system's logon check of the account's password (LogonUserA), with what the system said;
    // any thread. The unlock screen and the enrollment page ask it; tests replace it.
    LogonAnswer logonUser(const std::string& user, const std::string& domain, const std::string& password) override;

    // The windows' hosts.
    SessionGuardCore& core() override { return *this; }
    void exitProgram() override { ExitMainLoop(); }
    void setUnlockStatus(int status) override { unlockStatus = status; }

    // Fields after the bases, in the order the program describes them.
    TrayIcon* trayIcon;
    bool lockMode;
    wxTimer* idleTimer;
    HANDLE runOnceMutex;
    SettingsDialog* settingsDialog;
    ScreenSaver screenSaver;
    PresenceChecker* presenceChecker;
    UnlockThread* unlockThread;
    FileLogger* fileLogger;  // the process-wide logger; SessionGuardCore::logger points to it
    // Unlock-screen instance: its exit status, kStillLocked until the screen was opened.
    int unlockStatus;
    // The tray instance's decisions; this object is their outside world.
    LockSession session;

protected:
    // The outside world of the session, replaced by the tests.
    bool cameraChosen() override { return !config.cameraName.empty(); }
    bool cameraReady() override { return isCameraAvailable(); }
    bool modelReady() override { return userModelExists(); }
    bool readIdleClock(DWORD& now, DWORD& lastInput) override;
    void armIdleTimer(unsigned delay) override;
    void disarmIdleTimer() override;
    bool screenSaverRunning() override { return screenSaver.isRunning(); }
    void disableScreenSaver() override { screenSaver.disable(logger); }
    // Creates and starts the presence checker into presenceChecker; false when it cannot start
    // (presenceChecker is then null again).
    bool startPresenceChecker() override;
    bool presenceCheckTimedOut() override;
    void deletePresenceChecker() override;
    // A new unlock thread, which starts the unlock screen and waits for it.
    void startUnlockScreen() override;
    bool lockInProgress() override;
    bool coverLeftBehind() override;
    bool keeperCoverUp() override;
    void awaitUnlockScreen() override;
    void restartUnlockScreen() override;
    bool startAdaptation(const std::string& prefix) override;
    void setTaskLockdown(bool locked) override;
    void enableTray(bool enabled) override;
    void showNotice(const std::string& text, unsigned iconFlags) override;
    // Runs one settings dialog modally into settingsDialog, and deletes it.
    bool runSettingsDialog(int page, bool& cameraChanged) override;
    bool holdSleepDelay() override;
    void releaseSleepDelay() override;
    // Looks for the lock's cover every 50 ms while on (coverTimer).
    void watchForCover(bool on) override;
    void onCoverTimer(wxTimerEvent&);
    wxTimer* coverTimer = nullptr;
    // Tray instance: SIGINT, SIGTERM and SIGHUP end it as Exit does (EndSignals.h).
    EndSignals* endSignals = nullptr;

    void logIndentUp();
    void logIndentDown();

private:
    bool initTrayInstance();
    bool initUnlockInstance();
    // Checks, upgrades or makes the user's configuration file, or keeps it aside.
    void bootstrapConfiguration(ConfigurationStart& start);
    void runRegisterBatch();
    bool registerBatchRun = false;
    // Told in balloons once the tray icon exists: what start-up did to the user's files.
    std::vector<std::string> pendingNotices;

protected:
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(SessionGuardApp);
