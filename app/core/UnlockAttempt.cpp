/*
 * The unlock screen's decisions, with the drawing left to UnlockScreen. startVerification makes
 * the listeners and the verification graph. On any failure, passwordOnly releases the graph and
 * shows why only the password opens the lock. The mode goes from Starting to Detection on the
 * verifier's ready notification, and to Keyboard on a key. onIdleTimer moves it between Detection
 * and Screensaver from the system's idle time. The screen's single idle timer also bounds the
 * first readiness wait and each password check. A password goes to an asynchronous LogonCheck,
 * whose answer returns in onPasswordChecked; unlock sets the flag and tells the screen.
 */
#include "app/core/UnlockAttempt.h"

#include <cstdio>

#include "app/capture/CaptureListeners.h"
#include "app/capture/FaceVerificatorGraphManager.h"
#include "app/capture/Notifications.h"
#include "app/core/IdleTime.h"
#include "app/core/LogonVerdict.h"
#include "app/core/ModelCheck.h"
#include "app/core/ProductConstants.h"
#include "app/core/SessionGuardCore.h"
#include "platform/kernel.h"
#include "src/Logger.h"
#include "verification/SampleFiles.h"

namespace {
// Said before the reason whenever the camera cannot be used: the password alone opens the lock.
const char kFaceCannotOpen[] = "Your face cannot open the lock now.\n\n";
}  // namespace

UnlockAttempt::UnlockAttempt(SessionGuardCore& core, UnlockScreen& screen) : core(core), screen(screen) {}

// The graph and the listeners go even when close was never called.
UnlockAttempt::~UnlockAttempt() { releaseGraph(); }

void UnlockAttempt::log(const std::string& line) { core.log(line); }

DetectionLogic* UnlockAttempt::makeDetectionLogic(HWND window) {
    return new DetectionLogic(window, WM_FACE_DETECTION, 0);
}

VerificationLogic* UnlockAttempt::makeVerificationLogic(HWND window) {
    // The ready, accepted and refused notifications that onMessage handles.
    return new VerificationLogic(window, WM_VERIFICATION_READY, WM_FACE_AUTHENTICATED, WM_FACE_NOT_AUTHENTICATED);
}

// The graph was handed the listeners in initialize, so it is stopped and destroyed before they are
// deleted.
void UnlockAttempt::releaseGraph() {
    graphReleased();
    if (graphManager) {
        graphManager->stop();
        graphManager->destroy();
        delete graphManager;
        graphManager = nullptr;
    }
    deleteListeners(detectionLogic, verificationLogic, nullptr);
}

void UnlockAttempt::passwordOnly(const std::string& text) {
    releaseGraph();
    log("The face cannot open the lock now, password only");
    screen.showMessageText(text);
}

// Without a graph the result counts as S_OK, so nothing happens.
void UnlockAttempt::checkStream() {
    const HRESULT failure = graphManager ? graphManager->streamingError() : S_OK;
    if (SUCCEEDED(failure)) return;
    log("ERROR: The camera stopped streaming (" + DirectShowFramework::hresultToString(failure) + ")");
    LogIndent indent(core.logger);
    passwordOnly("Your camera '" + core.config.cameraName + "' stopped working!\n\nUse your password to log in.");
}

UnlockAttempt::Start UnlockAttempt::startVerification() {
    const Configuration& config = core.config;
    log("Starting the verification...");
    LogIndent indent(core.logger);
    // Without a camera or usable models the face cannot open the lock: the screen says why.
    if (const FaceCheck check = core.faceCheck(); !check.ready()) {
        log(faceCheckLogLine(check));
        screen.showMessageText(unlockScreenText(check));
        // Every other not-ready state (settings or model files that cannot be used) becomes
        // FilesUnusable.
        if (check.state == FaceCheckState::NoCamera) return Start::NoCamera;
        return check.state == FaceCheckState::NoUserModel ? Start::NoModel : Start::FilesUnusable;
    }
    const HWND window = screen.messageWindow();
    log("Creation of the detection logic...");
    detectionLogic = makeDetectionLogic(window);
    log("Creation of the verification logic...");
    verificationLogic = makeVerificationLogic(window);
    // The qualified call runs SessionGuardCore's own userDataDir, not an override in a derived
    // class. A near miss is kept there under kLastFace for a later adaptation.
    verificationLogic->setAdaptation(core.SessionGuardCore::userDataDir(), vision::kLastFace,
                                     config.adaptationThreshold);

    graphManager = new FaceVerificatorGraphManager(core.logger);
    if (!graphManager->initialize(config.cameraName, screen.videoWindowHandle(), config.getFormatWidth(),
                                  config.getFormatHeight(), detectionLogic, verificationLogic)) {
        log("Failed to create the graph manager");
        // A filter module that cannot be loaded is named: the camera is not at fault.
        const std::vector<std::string>& missing = graphManager->modulesNotLoaded();
        const std::string product = kProductConstants[PC_PRODUCT];
        const std::string text =
            missing.empty()
                ? std::string(kFaceCannotOpen) + "Failed to start the face detection using the camera '" +
                      config.cameraName +
                      "'!\n\nCheck that your camera isn't already used by another program.\n\n"
                      "If it's not the case, please exit the application and send the file '" +
                      kUnlockLogFile + "' to us. (Note: this file is located in '" +
                      core.workFolder() + "')"
                : std::string(kFaceCannotOpen) + "The module '" + missing.front() + "' of " + product +
                      " is missing or cannot be loaded: reinstall " + product + ".\n\nUse your password to log in.";
        passwordOnly(text);
        return Start::GraphFailed;
    }
    const std::string userModel = core.SessionGuardCore::userModelPath();
    graphManager->setupFilters(FaceVerificatorGraphManager::Use::Unlock, core.captureConfiguration(), &userModel);
    if (!graphManager->start()) {
        log("Failed to start the graph manager");
        const std::string product = kProductConstants[PC_PRODUCT];
        const std::string text =
            std::string(kFaceCannotOpen) + "Your camera is already used by another application!\n\nYou should disable " +
            product +
            " when running another application using\nthe camera (right-click on the icon in the system tray, "
            "Disable),\nand enable it when the other application is closed (right-click\non the icon in the system "
            "tray, Enable).\n\nIn the mean time, use your password to log in!";
        passwordOnly(text);
        return Start::StartFailed;
    }
    screen.onVerificationStarted();
    // A camera that sends nothing, or a verifier that never gets ready, would leave the screen
    // waiting without a word.
    if (mode == MODE_STARTING) screen.armIdleTimer(kReadyTimeLimit, false);
    return Start::Running;
}

// timerMade only makes the creation line appear once. Starting and Keyboard modes arm nothing
// here.
void UnlockAttempt::startIdleTimer(unsigned elapsed) {
    if (!timerMade) {
        log("Creation of the Idle timer...");
        timerMade = true;
    }
    if (mode == MODE_DETECTION) {
        // The rest of the idle delay, for example 60000 - 45000 = 15000 ms. Callers pass either 0
        // or an elapsed time below the delay, so the unsigned difference stays positive.
        const uint32_t delay = core.config.verificationIdleDelay - elapsed;
        log("Starting the Idle timer in one-shot mode with a delay of " + std::to_string(delay) + "ms...");
        screen.armIdleTimer(delay, false);
    } else if (mode == MODE_SCREENSAVER) {
        log("Starting the Idle timer in continuous mode with a delay of 1 second...");
        screen.armIdleTimer(1000, true);
    }
}

void UnlockAttempt::stopIdleTimer() {
    if (!timerMade) return;
    log("Stopping the Idle timer...");
    screen.disarmIdleTimer();
}

// The mode is set after startVerification even when the start failed; the failure text is then
// already on screen.
void UnlockAttempt::wake(int nextMode) {
    stopIdleTimer();
    screen.setMode(MODE_DETECTION);
    startVerification();
    mode = nextMode;
    screen.disableScreenSaver();
}

void UnlockAttempt::giveUpOnTheFace() {
    log("ERROR: The verification gave no result in time");
    LogIndent indent(core.logger);
    // Frames without a ready verifier point at the model; no frames at all point at the camera.
    passwordOnly(std::string(kFaceCannotOpen) +
                 (framesSeen ? "Your face model cannot be used to check your face." : "Your camera sends no picture.") +
                 "\n\nUse your password to log in.");
}

void UnlockAttempt::onIdleTimer() {
    // The timer checked first because submitPassword gave the shared timer the check's limit
    // (90000 ms, logged as 90 s). typedEmpty is false, so a timed-out check can never pass as an
    // account without a password.
    if (logonCheck.running()) {
        log("ERROR: The password check gave no answer in " + std::to_string(kPasswordCheckTimeLimit / 1000) +
            " s, giving it up");
        logonCheck.abandon();
        onPasswordChecked({false, ERROR_TIMEOUT, {}}, false);
        return;
    }
    if (mode == MODE_STARTING) {
        giveUpOnTheFace();
        return;
    }
    if (mode == MODE_KEYBOARD) {
        // No key for the keyboard's idle time: the face may open the lock again. A face accepted
        // meanwhile was reported once only (one-shot), so the verifier is re-armed.
        log("Event: Idle timeout");
        LogIndent indent(core.logger);
        log("Current mode: Keyboard");
        typing = false;
        // Without a graph, for example after a failed start, the screen stays in keyboard mode.
        if (graphManager) {
            log("Entering detection mode...");
            mode = MODE_DETECTION;
            graphManager->setOneShot(true);
            startIdleTimer(0);
        }
        return;
    }
    const uint32_t delay = core.config.verificationIdleDelay;
    DWORD idle = 0;
    if (!readIdleTime(core, [this](DWORD& now, DWORD& last) { return screen.readIdleClock(now, last); }, idle)) {
        // When the idle time cannot be read, the timer is re-armed as if nothing had elapsed: the
        // full delay in Detection, the 1 s poll in Screensaver.
        startIdleTimer(0);
        return;
    }
    if (mode == MODE_DETECTION) {
        log("Event: Idle timeout");
        LogIndent indent(core.logger);
        log("Current mode: Detection");
        // For example, with a 60000 ms delay and 20000 ms idle, the timer is re-armed for the
        // remaining 40000 ms.
        if (idle < delay) {
            startIdleTimer(idle);
            return;
        }
        log("The system is idle since " + std::to_string(idle) + "ms (the limit is " + std::to_string(delay) +
            "ms), entering Screensaver mode...");
        LogIndent deeper(core.logger);
        releaseGraph();
        screen.setMode(MODE_SCREENSAVER);
        mode = MODE_SCREENSAVER;
        screen.restoreScreenSaver();
        startIdleTimer(0);
    } else if (mode == MODE_SCREENSAVER && idle <= delay) {
        log("Event: Idle timeout");
        LogIndent indent(core.logger);
        log("Current mode: Screensaver");
        log("Entering detection mode...");
        LogIndent deeper(core.logger);
        wake(MODE_DETECTION);
        startIdleTimer(0);
    }
}

bool UnlockAttempt::onMessage(UINT message, WPARAM wParam) {
    // The low 32 bits of wParam are read as a signed value.
    const int value = static_cast<int32_t>(static_cast<uint32_t>(wParam));
    if (mode == MODE_DETECTION || mode == MODE_KEYBOARD) {
        switch (message) {
        case WM_FACE_DETECTION:
            screen.showDetectionConfidence(value);
            return true;
        case WM_FACE_AUTHENTICATED:
            screen.showVerificationResult(value);
            // A face opens the lock only while the screen watches for it, not while a password is
            // being typed.
            if (mode == MODE_DETECTION) {
                char score[32];
                // The value is in thousandths; for example, 873 is logged as 0.873000.
                snprintf(score, sizeof(score), "%f", value * 0.001);
                log(std::string("Face authentified, confidence: ") + score);
                LogIndent indent(core.logger);
                screen.refreshGauges();
                // Stopping the graph means no further notification can unlock a second time.
                if (graphManager) graphManager->stop();
                // A face unlock never leads to a model adaptation.
                core.deleteNearMiss();
                unlock(kUnlockedByFace);
            }
            return true;
        case WM_FACE_NOT_AUTHENTICATED:
            screen.showVerificationResult(value);
            return true;
        default:
            return false;
        }
    }
    // During Starting, detection notifications only record that frames arrive, and they return
    // false.
    if (mode == MODE_STARTING && message == WM_FACE_DETECTION) framesSeen = true;
    if (mode == MODE_STARTING && message == WM_VERIFICATION_READY) {
        log("Event: Verification ready, starting detection...");
        LogIndent indent(core.logger);
        mode = MODE_DETECTION;
        startIdleTimer(0);
        return true;
    }
    return false;
}

void UnlockAttempt::enterKeyboardMode() {
    if (mode == MODE_DETECTION) {
        log("Current mode: Detection");
        mode = MODE_KEYBOARD;
        stopIdleTimer();
    } else if (mode == MODE_SCREENSAVER) {
        log("Current mode: Screensaver");
        LogIndent deeper(core.logger);
        wake(MODE_KEYBOARD);
    } else if (mode == MODE_STARTING && graphManager) {
        // The readiness notification is handled only in Starting mode, so from here on it is
        // ignored. Without a graph, the mode stays Starting.
        mode = MODE_KEYBOARD;  // the verifier's readiness no longer matters: the keyboard's idle time does
    }
}

PasswordEdit UnlockAttempt::passwordEdit(const TypedKey& key, size_t typedBytes) const {
    // The checks run in order: a running check or Enter first, then BackSpace, then modifiers and
    // control bytes.
    if (logonCheck.running() || key.enter) return PasswordEdit::None;
    if (key.backspace) return PasswordEdit::EraseLast;
    if (key.text.empty() || key.control || key.alt) return PasswordEdit::None;
    for (const char c : key.text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return PasswordEdit::None;  // Tab, Delete
    // For example, 509 bytes plus a 2-byte character makes 511 and is added; 510 plus 2 makes 512
    // and is TooLong.
    return typedBytes + key.text.size() <= kPasswordLimit ? PasswordEdit::Add : PasswordEdit::TooLong;
}

void UnlockAttempt::onKey(bool enter, const std::string& typed) {
    if (logonCheck.running()) return;
    // One line when the typing of a password begins, none per key: the log tells nothing of the
    // password's length or rhythm.
    if (!typing || mode == MODE_DETECTION || mode == MODE_SCREENSAVER) {
        typing = true;
        log("Event: KeyDown");
        LogIndent indent(core.logger);
        enterKeyboardMode();
    }
    if (enter) {
        submitPassword(typed);
        return;
    }
    // Each key holds the keyboard mode for its whole idle time again.
    if (graphManager && mode == MODE_KEYBOARD) screen.armIdleTimer(kKeyboardIdleTime, false);
}

void UnlockAttempt::submitPassword(const std::string& typed) {
    if (logonCheck.running()) return;
    typing = false;
    if (mode == MODE_DETECTION) mode = MODE_KEYBOARD;  // no face opens the lock while its password is checked
    log("Checking the password...");
    LogIndent indent(core.logger);
    std::string domain, user;
    core.currentWindowsUser(domain, user);
    log("Check the password provided...");
    // The idle timer keeps the check's time limit: a service that never answers cannot keep the
    // screen from taking another password.
    screen.disarmIdleTimer();
    // Only whether the field was empty is captured for the answer, not the password itself.
    const bool empty = typed.empty();
    // The answer is posted back through the screen's poster, so onPasswordChecked runs on the
    // screen's thread. When the check cannot start, a failed answer is handled at once instead.
    if (!logonCheck.start(screen.logonCheck(user, domain, typed), screen.poster(),
                          [this, empty](const LogonAnswer& answer) { onPasswordChecked(answer, empty); })) {
        log("ERROR: The password check could not be started");
        onPasswordChecked({false, ERROR_NOT_ENOUGH_MEMORY, {}}, empty);
        return;
    }
    screen.showPasswordCheck(true);
    screen.armIdleTimer(kPasswordCheckTimeLimit, false);
}

void UnlockAttempt::onPasswordChecked(const LogonAnswer& answer, bool typedEmpty) {
    // The check's time limit no longer applies.
    screen.disarmIdleTimer();
    screen.showPasswordCheck(false);
    LogIndent indent(core.logger);
    const LogonVerdict verdict = judgeLogon(answer, typedEmpty);
    if (answer.loggedOn) {
        log("The password is valid");
        unlock(kUnlockedByPassword);
        return;
    }
    log("The password isn't valid, test if the user has no password...");
    // Only an empty field opens an account that has no password: the check never accepts an
    // empty password itself.
    if (verdict.withoutPassword) {
        log("The user don't have any password");
        unlock(kUnlockedByPassword);
        return;
    }
    log("The password isn't valid");
    if (!verdict.logLine.empty()) log(verdict.logLine);
    screen.showInvalidPassword(verdict.text, verdict.caption);
    screen.clearPassword();
    // After a refusal the verifier is re-armed for one result, and the full idle delay runs again.
    // Without a graph, the screen stays in keyboard mode.
    if (graphManager) {
        graphManager->setOneShot(true);
        mode = MODE_DETECTION;
        startIdleTimer(0);
    }
}

// The only ends of a lock: a face above, a password in onKey. The screen's instance ends with the
// status; any other end of it (a close refused, a kill, a crash) leaves the session locked.
void UnlockAttempt::unlock(int status) {
    // The flag is set before the screen is told, so isUnlocked is already true while the screen
    // closes.
    unlockedFlag = true;
    screen.unlocked(status);
}

void UnlockAttempt::close() {
    // Unlike releaseGraph, this does not call the graphReleased hook or stop the graph first, and
    // it passes the logger to deleteListeners.
    logonCheck.abandon();
    if (graphManager) {
        graphManager->destroy();
        delete graphManager;
        graphManager = nullptr;
    }
    deleteListeners(detectionLogic, verificationLogic, core.logger);
}
