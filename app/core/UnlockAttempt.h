#pragma once
// One unlock screen's decisions, without its look: what ends the lock (the user's face, accepted
// while the screen watches for it, or the account's password), the verification graph with its
// two listeners (near miss kept for a later adaptation), the modes Detection, Keyboard and
// Screensaver with the idle timer that switches between them, and why the face cannot open the
// lock when the graph cannot run. The screen (UnlockScreen) draws, times and forwards input.
#include <cstdint>
#include <string>

#include "app/core/LogonCheck.h"
#include "platform/user.h"

class DetectionLogic;
class FaceVerificatorGraphManager;
class SessionGuardCore;
class VerificationLogic;

class UnlockScreen {
public:
    // Where the listeners post their notifications (handed back to UnlockAttempt::onMessage).
    virtual HWND messageWindow() = 0;
    // The video's window; null for none.
    virtual HWND videoWindowHandle() = 0;
    virtual void onVerificationStarted() = 0;
    virtual void showMessageText(const std::string& text) = 0;
    virtual void clearPassword() = 0;
    virtual void setMode(int mode) = 0;
    virtual void showDetectionConfidence(int value) = 0;
    virtual void showVerificationResult(int value) = 0;
    virtual void refreshGauges() = 0;
    // The refused password's message box: why, and its title.
    virtual void showInvalidPassword(const std::string& text, const std::string& caption) = 0;
    // The idle timer, which calls UnlockAttempt::onIdleTimer: once after delay ms, or every delay ms.
    virtual void armIdleTimer(unsigned delay, bool repeating) = 0;
    virtual void disarmIdleTimer() = 0;
    // The system's screen saver, on while the screen rests the camera and off while it watches.
    virtual void restoreScreenSaver() = 0;
    virtual void disableScreenSaver() = 0;
    // The tick count and the last input; false when the input time is unknown.
    virtual bool readIdleClock(DWORD& now, DWORD& lastInput) = 0;
    // The system's logon check of the account's password, made to run on a thread of its own: it
    // may outlive the screen, so it uses nothing that goes with the screen.
    virtual LogonCheck::Run logonCheck(const std::string& user, const std::string& domain,
                                       const std::string& password) = 0;
    // Hands tasks to the screen's thread from any thread, for as long as the process runs.
    virtual LogonCheck::Post poster() = 0;
    // A password is being checked (the field takes nothing meanwhile), or the check is over.
    virtual void showPasswordCheck(bool running) = 0;
    // The lock is over: the screen closes and its instance ends with this status.
    virtual void unlocked(int status) = 0;

protected:
    ~UnlockScreen() = default;
};

// A key the screen took, as far as the password cares: Enter, BackSpace, Escape, the text it types
// (UTF-8, composed as the keyboard composes it; empty for none) and whether Ctrl or Alt is held.
struct TypedKey {
    bool enter = false;
    bool backspace = false;
    bool escape = false;
    std::string text;
    bool control = false;
    bool alt = false;
};
// What a key does to the password in the screen's field; TooLong: it would pass the bound.
enum class PasswordEdit { None, Add, EraseLast, TooLong };

class UnlockAttempt {
public:
    enum Mode { MODE_STARTING = 0, MODE_DETECTION = 1, MODE_KEYBOARD = 2, MODE_SCREENSAVER = 3 };
    // How the face check started: running, or why the face cannot open the lock.
    enum class Start { Running, NoCamera, NoModel, FilesUnusable, GraphFailed, StartFailed };
    // How long the first start may wait for the verifier to get ready (ms) before the screen says
    // that the face cannot open the lock.
    static constexpr unsigned kReadyTimeLimit = 10000;
    // After a key the screen holds the keyboard mode (no face opens it) until no key came for this
    // long (ms), so that a face is not accepted while a password is typed.
    static constexpr unsigned kKeyboardIdleTime = 5000;
    // How long a password check may take (ms) before it is given up and the screen takes another.
    static constexpr unsigned kPasswordCheckTimeLimit = 90000;
    // The longest password in UTF-8 bytes: PAM's answers are at most PAM_MAX_RESP_SIZE (512) bytes
    // with their terminating NUL.
    static constexpr size_t kPasswordLimit = 511;

    UnlockAttempt(SessionGuardCore& core, UnlockScreen& screen);
    virtual ~UnlockAttempt();
    UnlockAttempt(const UnlockAttempt&) = delete;
    UnlockAttempt& operator=(const UnlockAttempt&) = delete;

    // Builds and runs the verification graph; when it cannot, the screen says why and the
    // password alone opens the lock.
    Start startVerification();
    void startIdleTimer(unsigned elapsed);
    void stopIdleTimer();
    void onIdleTimer();
    // A listener's notification; false for one this screen does not take.
    bool onMessage(UINT message, WPARAM wParam);
    // While the graph runs: a camera whose stream aborted ends the face check, and the screen says
    // so; the password still opens the lock. Called every half second or so.
    void checkStream();
    // What a key does to the password in the field, which holds typedBytes (UTF-8), and which the
    // screen applies before onKey: typed text (no Ctrl or Alt) is added within kPasswordLimit and
    // BackSpace takes the last character away; nothing else edits it (no paste), and no key does
    // while a password is checked.
    PasswordEdit passwordEdit(const TypedKey& key, size_t typedBytes) const;
    // A key that the screen took while it holds the keyboard; with Enter, the typed password. No
    // key is taken while a password is checked.
    void onKey(bool enter, const std::string& typed);
    // Starts the check of that password; its answer decides on the screen's thread.
    void submitPassword(const std::string& typed);
    bool isCheckingPassword() const { return logonCheck.running(); }
    // The screen closes: the graph and the listeners go (announced in the log).
    void close();

    bool isUnlocked() const { return unlockedFlag; }
    int getMode() const { return mode; }
    void setModeForTest(int m) { mode = m; }
    FaceVerificatorGraphManager* getGraphManager() const { return graphManager; }

protected:
    // The listeners of the graph, made for each start; a benchmark counts frames in its own.
    virtual DetectionLogic* makeDetectionLogic(HWND window);
    virtual VerificationLogic* makeVerificationLogic(HWND window);
    // The graph goes (or has gone): no frames are to come until the next start.
    virtual void graphReleased() {}

private:
    void log(const std::string& line);
    void releaseGraph();
    // The graph goes and the screen shows text: the password alone opens the lock.
    void passwordOnly(const std::string& text);
    void unlock(int status);
    // A key or an idle timeout that wakes the screen from its screen-saver mode.
    void wake(int nextMode);
    // The first start gave no ready verifier in time: the graph goes, the password alone opens.
    void giveUpOnTheFace();
    // A key that begins a password (or follows a pause) takes the screen into the keyboard mode.
    void enterKeyboardMode();
    void onPasswordChecked(const LogonAnswer& answer, bool typedEmpty);

    SessionGuardCore& core;
    UnlockScreen& screen;
    int mode = MODE_STARTING;
    bool timerMade = false;
    bool unlockedFlag = false;
    bool framesSeen = false;  // the detector scored a frame before the verifier got ready
    bool typing = false;      // keys came since the last check or pause
    LogonCheck logonCheck;
    FaceVerificatorGraphManager* graphManager = nullptr;
    DetectionLogic* detectionLogic = nullptr;
    VerificationLogic* verificationLogic = nullptr;
};
