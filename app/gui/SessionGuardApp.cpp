#include "app/gui/SessionGuardApp.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "app/capture/Notifications.h"
#include "app/capture/PresenceChecker.h"
#include "app/core/ConfigurationUpgrade.h"
#include "app/core/LockKeeper.h"
#include "app/core/ModelCheck.h"
#include "app/core/ProductConstants.h"
#include "app/core/WorkingFolder.h"
#include "app/gui/EndSignals.h"
#include "app/gui/SettingsDialog.h"
#include "app/gui/TarveloUnlockDialog.h"
#include "app/gui/TrayIcon.h"
#include "app/gui/UnlockHeartbeat.h"
#include "app/gui/UnlockThread.h"
#include "platform/kernel.h"
#include "src/Logger.h"


wxBEGIN_EVENT_TABLE(SessionGuardApp, wxApp)
    EVT_TIMER(1, SessionGuardApp::onIdleTimeout)
    EVT_TIMER(2, SessionGuardApp::onCoverTimer)
    EVT_MENU(ID_MODEL_THREAD_DONE, SessionGuardApp::onModelThreadDone)
    EVT_MENU(ID_PRESENCE_OK, SessionGuardApp::onPresenceCheckSucceeded)
    EVT_MENU(ID_PRESENCE_FAILED, SessionGuardApp::onPresenceCheckFailed)
    EVT_MENU(ID_SESSION_UNLOCKED, SessionGuardApp::onSessionUnlocked)
wxEND_EVENT_TABLE()

SessionGuardApp::SessionGuardApp()
    : trayIcon(nullptr), lockMode(false), idleTimer(nullptr), runOnceMutex(nullptr),
      settingsDialog(nullptr), presenceChecker(nullptr), unlockThread(nullptr), fileLogger(nullptr),
      unlockStatus(kStillLocked), session(*this, *this) {
    // Neither instance ends when its last window goes: the tray lives until its menu's Exit, a
    // signal or the session's end (not when the settings dialog or a message box closes), and the
    // unlock screen's loop ends only when the screen is opened (UnlockDialog::unlock).
    SetExitOnFrameDelete(false);
}

SessionGuardApp::~SessionGuardApp() {
    // The release that counts when start-up failed after taking the mutex.
    if (runOnceMutex) ReleaseMutex(runOnceMutex);
    logger = nullptr;
    heartbeat::forgetLogger();
    // An unlock thread still waiting for its keeper (the session ending during a lock) writes to
    // the log until the process ends: the logger stays for it.
    if (!UnlockThread::anyRunning()) delete fileLogger;
    fileLogger = nullptr;
}

void SessionGuardApp::logIndentUp() {
    if (logger) logger->raiseIndent();
}
void SessionGuardApp::logIndentDown() {
    if (logger) logger->lowerIndent();
}

void SessionGuardApp::OnInitCmdLine(wxCmdLineParser& parser) {
    wxApp::OnInitCmdLine(parser);
    parser.AddSwitch("l", "lock", "Display the unlock screen");
    parser.AddSwitch("s", "screensaver", "Indicates that a screensaver is configured, but not active");
}

bool SessionGuardApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    if (parser.Found("l")) lockMode = true;
    if (parser.Found("s")) screenSaverConfigured = true;
    return wxApp::OnCmdLineParsed(parser);
}

namespace {
long long fileSize(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace

bool SessionGuardApp::OnInit() {
    // A write past the file-size limit fails (EFBIG), which every writer handles and says, instead
    // of ending the program half-way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!wxApp::OnInit()) return false;

    const char* mutexName = kProductConstants[lockMode ? PC_MUTEX_UNLOCK : PC_MUTEX_TRAY];
    runOnceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    const DWORD nameError = GetLastError();
    const bool nameTaken = runOnceMutex && nameError == ERROR_ALREADY_EXISTS;
    if (nameTaken) {
        // Another instance of this run mode and account owns the name; it keeps it.
        CloseHandle(runOnceMutex);
        runOnceMutex = nullptr;
        // The tray instance starts one unlock screen at a time and waits for its end: a name that
        // is held anyway (a stale instance) must not leave the lock without one.
        if (!lockMode) return false;
    }
    // A name that cannot be had at all (no folder of the account's own for the names) stops
    // neither instance: only another instance of the account's may.
    const bool noName = !runOnceMutex && !nameTaken;

    // Before anything is read or written relative to the working folder.
    const std::string startFolder = currentFolder();
    const WorkingFolderChoice folder = leaveUntrustedWorkingFolder();
    workFolderWritable = folder.writable;
    const std::string logName = workFile(lockMode ? kUnlockLogFile : kTrayLogFile);
    fileLogger = new FileLogger(logName, fileSize(logName.c_str()) > kLogFileLimit, kLogFileRunningLimit);
    logger = fileLogger;

    log(std::string(68, '*'));
    log("Initializing the application...");
    log(std::string(kProductConstants[PC_TITLE]) + " " + kProductConstants[PC_VERSION]);
    LogIndent indent(logger);  // for the rest of start-up, on every exit path
    log(screenSaverConfigured ? "A screensaver is configured" : "No screensaver configured");
    if (nameTaken) log("WARNING: Another unlock screen holds the single-instance name, showing this one anyway");
    if (noName)
        log("WARNING: The single-instance name cannot be had (" +
            lockkeeper::nameUnavailable(nameError, tarvelo_platform::privateRuntimeFolder().empty()) + "), " +
            (lockMode ? "showing this screen anyway" : "running anyway"));
    if (!folder.trusted)
        log("WARNING: The working folder " + folder.refused + ": its programs, settings and models are not used, "
            "they are taken from '" + folder.movedTo + "'; the logs are written to '" + workFolder() + "'");
    else if (!folder.writable)
        log("The working folder '" + startFolder + "' cannot be written: the logs are written to '" + workFolder() + "'");

    ConfigurationStart start;
    bootstrapConfiguration(start);
    log("Loading the configuration file of the user...");
    const std::string path = configFilePath();
    if (!start.unhad.empty()) {
        takeReferenceSettings(start);
        if (!start.camera.empty()) config.cameraName = start.camera;
    } else if (!config.load(path, logger)) {
        if (!lockMode) return false;
        // The session is locked: the screen comes up all the same, with the password only.
        log("ERROR: Failed to load the configuration file of the user, password only...");
        config.cameraName.clear();
    }
    const GuardsTaken guards = takeReferenceGuards();
    if (const std::string notice = configurationNotice(start, guards); !notice.empty()) pendingNotices.push_back(notice);
    return lockMode ? initUnlockInstance() : initTrayInstance();
}

int SessionGuardApp::OnRun() {
    // A signal while start-up ran a modal dialog (the settings dialog of a new user) ends it here.
    if (endSignals && endSignals->endsNow()) return 0;
    const int result = wxApp::OnRun();
    return lockMode ? unlockStatus : result;
}

void SessionGuardApp::runRegisterBatch() {
    // The installer's script, when it ships one, once per start.
    if (registerBatchRun || !fileExists(kRegisterBatch)) return;
    registerBatchRun = true;
    (void)std::system((std::string("sh ./") + kRegisterBatch).c_str());
}

void SessionGuardApp::bootstrapConfiguration(ConfigurationStart& start) {
    // configFilePath() makes the user data folder again each time: clearing the user model may
    // have removed it.
    if (fileExists(configFilePath())) {
        Configuration scratch;
        log("Checking the configuration file of the user...");
        const bool loaded = scratch.load(configFilePath(), logger);
        const std::string unknown = loaded ? layoutProblem(scratch) : "";
        if (loaded && unknown.empty()) {
            std::string notice;
            if (upgradeConfiguration(*this, scratch, &notice)) {
                if (!scratch.save(configFilePath(), logger))
                    log("ERROR: Failed to save the upgraded configuration file of the user");
                runRegisterBatch();
            }
            if (!notice.empty()) pendingNotices.push_back(notice);
        } else {
            // The file goes aside, not away: the user may want what it held. The face model stays.
            const std::string path = configFilePath();
            const std::string failure = loaded ? "cannot be used, " + unknown : "cannot be loaded";
            start.camera = scratch.cameraName;  // the camera group comes before the failing one
            start.keptAs = keepAside(path);
            if (start.keptAs.empty()) {
                const std::string why = notKeptAside(path, errno);
                // Where it cannot go aside it stays as it is: the reference copy's values stand in.
                start.unhad = "The configuration file " + path + " " + failure + ", nor moved aside" + why;
                return;
            }
            log(loaded ? "ERROR: The configuration file of the user " + failure + ", moved it to " + start.keptAs
                       : "ERROR: Failed to load the configuration file of the user, moved it to " + start.keptAs);
            start.keptWhy = loaded ? "could not be used (" + unknown + ")" : "could not be read";
        }
    }
    const std::string path = configFilePath();
    if (fileExists(path)) return;
    log("Copying the configuration file shipped with the installer into the user folder...");
    const bool created = createConfigurationFile(start);
    if (created && !start.camera.empty()) {
        Configuration copied;
        if (copied.load(path, logger)) {
            copied.cameraName = start.camera;
            copied.save(path, logger);
        }
    }
    runRegisterBatch();
}

bool SessionGuardApp::initTrayInstance() {
    // Before the screen saver goes off, so that any end the program hears of puts it back.
    endSignals = new EndSignals(
        [this](int signal) {
            log(std::string("Event: Signal SIG") + sigabbrev_np(signal) + " received");
        },
        [this] { return session.mayEnd(); }, [this] { ExitMainLoop(); });
    log("Creating the Systray icon...");
    trayIcon = new TrayIcon(*this);
    setTrayIcon("systrayDisabled");
    trayIcon->registerSystemHooks();
    session.holdSleep();
    UnlockThread::keeperLog = workFile(kTrayLogFile);  // the keeper writes to the tray's log

    screenSaver.disable(logger);
    for (const std::string& notice : pendingNotices) showNotice(notice, NIIF_WARNING);
    pendingNotices.clear();

    if (!fileExists(userInfoFilePath(""))) createUserInfo("None", "None", 2000, true);

    if (!session.awaitLockInProgress()) session.startWatching();
    return true;
}

bool SessionGuardApp::initUnlockInstance() {
    heartbeat::start(logger);
    // Without a camera or a model the screen still guards: it takes the password only.
    if (!isReadyToAuthenticate()) log("WARNING: The system isn't ready to authenticate faces, password only...");
    // A near miss belongs to the screen that kept it; one left by an earlier screen is not adapted.
    deleteNearMiss();
    TarveloUnlockDialog* dialog = new TarveloUnlockDialog(*this, nullptr);
    dialog->Show(true);
    SetTopWindow(dialog);
    return true;
}

int SessionGuardApp::OnExit() {
    log("Exiting the application...");
    logIndentUp();
    if (idleTimer) {
        log("Destroying the idle timer...");
        idleTimer->Stop();
        delete idleTimer;
        idleTimer = nullptr;
    }
    if (coverTimer) {
        coverTimer->Stop();
        delete coverTimer;
        coverTimer = nullptr;
    }
    if (presenceChecker) {
        log("Destroying the Presence checker...");
        deletePresenceChecker();
    }
    if (trayIcon) {
        log("Destroying the Systray icon...");
        trayIcon->unregisterSystemHooks();
        trayIcon->RemoveIcon();
        delete trayIcon;
        trayIcon = nullptr;
    }
    // An unlock screen leaves the saver to a tray that still watches; without one it puts it back.
    if (lockMode)
        screenSaver.restoreUnlessWatched(logger);
    else
        screenSaver.restore(logger);
    if (runOnceMutex) ReleaseMutex(runOnceMutex);
    delete endSignals;
    endSignals = nullptr;
    logIndentDown();
    return wxApp::OnExit();
}

LogonAnswer SessionGuardApp::logonUser(const std::string& user, const std::string& domain,
                                       const std::string& password) {
    LogonAnswer answer;
    HANDLE token = nullptr;
    answer.loggedOn = LogonUserA(user.c_str(), domain.c_str(), password.c_str(), LOGON32_LOGON_INTERACTIVE,
                                 LOGON32_PROVIDER_DEFAULT, &token) != FALSE;
    answer.error = answer.loggedOn ? 0 : GetLastError();
    if (answer.loggedOn) CloseHandle(token);
    answer.said = tarvelo_platform::lastLogonMessages();
    return answer;
}

void SessionGuardApp::setTrayIcon(const char* resource) {
    if (trayIcon) trayIcon->setIconResource(resource, kProductConstants[PC_TITLE]);
}

void SessionGuardApp::showBalloon(const wxString& title, const wxString& text, unsigned timeout, int iconFlags) {
    if (trayIcon) trayIcon->showBalloon(title, text, timeout, iconFlags);
}
