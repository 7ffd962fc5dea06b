#include "app/gui/UnlockHeartbeat.h"

#include <unistd.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/capture/Notifications.h"
#include "app/core/ProductConstants.h"
#include "app/core/LockKeeper.h"
#include "platform/cover/LockCover.h"
#include "src/Logger.h"

namespace {
std::atomic<int> g_pipe{-1};
std::string g_statusFile;  // the lock's status, when the keeper (or the tray) named it
std::atomic<Logger*> g_logger{nullptr};
std::atomic<bool> g_gone{false};
std::function<void()> g_onGone;  // GUI thread

void log(const std::string& line) {
    if (Logger* l = g_logger.load()) l->log(line);
}

void gone() {
    if (g_gone.exchange(true)) return;
    log("ERROR: The lock keeper is gone, the unlock screen holds the lock...");
    if (wxTheApp) wxTheApp->CallAfter([] {
        if (g_onGone) g_onGone();
    });
}

void send(char beat) {
    const int fd = g_pipe.load();
    if (fd < 0 || g_gone || supervisor::sendBeat(fd, beat)) return;
    // Nobody reads the pipe: no keeper.
    gone();
}

class BeatTimer : public wxTimer {
  public:
    void Notify() override { send(lockkeeper::kGuiBeat); }
};

// A new keeper's cover holds the lock: that keeper's screen is the one that counts, and this one
// ends without unlocking (its own cover, if up, goes: the new one is over it). So too once the lock
// ended on that keeper's screen.
[[noreturn]] void yieldToNewKeeper() {
    log(lockcover::lockEnded() ? "The lock was opened on the unlock screen of a new lock keeper, ending this one..."
                               : "A new lock keeper holds the lock, ending the unlock screen...");
    lockcover::hide();
    ::_exit(kStillLocked);
}

// The notes of what other programs held, left at once: this screen may be ended any moment.
lockkeeper::HeldNotes& notes() {
    static lockkeeper::HeldNotes held(g_statusFile);
    return held;
}
void leaveNote(const std::string& note) {
    std::string why;
    if (!lockkeeper::writeLockFile(note, "", why)) log("ERROR: The unlock screen cannot write " + note + " (" + why + ")");
}

// The lock this screen holds since its keeper died ends the screen once a new keeper's cover takes
// it over; what its cover found another program holding is left for the tray meanwhile.
class HandOverTimer : public wxTimer {
  public:
    void Notify() override {
        notes().leaveWhatTheCoverFound(leaveNote);
        if (lockcover::superseded()) yieldToNewKeeper();
    }
};
bool g_holding = false;  // GUI thread

// Whether the lock ended with an unlock, as its status says (the keeper writes it before its cover goes).
bool statusSaysUnlocked() {
    unsigned status = 0;
    std::string why;
    return !g_statusFile.empty() && lockkeeper::readStatus(g_statusFile, status, why) &&
           lockkeeper::isUnlockStatus(status);
}
}  // namespace

namespace heartbeat {

void start(Logger* logger) {
    lockkeeper::takeSecret();
    if (const char* status = std::getenv(lockkeeper::kStatusVariable)) g_statusFile = status;
    const int fd = supervisor::takeBeatPipe();
    if (fd < 0) return;
    g_logger = logger;
    g_pipe = fd;
    // The first beat comes from the running loop: the start-up before it has the keeper's start limit.
    if (wxTheApp) wxTheApp->CallAfter([] { send(lockkeeper::kGuiBeat); });
    (new BeatTimer())->Start(int(supervisor::kBeatInterval));
}

void forgetLogger() { g_logger = nullptr; }

void onKeeperGone(std::function<void()> handler) {
    g_onGone = std::move(handler);
    if (g_gone && g_onGone && wxTheApp) wxTheApp->CallAfter([] { g_onGone(); });
}

KeysEnded whenKeysEnd() {
    if (g_pipe < 0) return KeysEnded::GrabHere;
    return keeperAnswers() ? KeysEnded::AwaitTheKeeper : KeysEnded::HoldTheLock;
}

bool keeperAnswers() {
    send(lockkeeper::kGuiBeat);
    return !g_gone;
}

int holdTheLock() {
    // Its cover puts itself up again when the server drops it, with the same key pipe.
    if (g_holding) return -1;
    // The dead holder's cover stays on the screen with the focus; this one replaces it, with the
    // grabs. One that is already up is the lock's: this screen ends.
    lockcover::setLog([](const std::string& line) { log(line); });
    // A keeper's cover takes the lock over from this screen's, and so does the tray's (or another
    // screen's, which took it at the same moment): one of two holders always yields.
    const lockcover::IsLockProcess lockPrograms = lockkeeper::lockPrograms("/proc/self/exe");
    lockcover::setSuccessors(lockPrograms);
    lockcover::setPeers(lockPrograms);
    lockcover::setLockEnded(statusSaysUnlocked);
    const int self = int(::getpid());
    if (!lockcover::takeOver([self](int pid) { return pid == self; })) yieldToNewKeeper();
    if (!g_holding) (new HandOverTimer())->Start(100);
    g_holding = true;
    return lockcover::openKeyPipe();
}

void heldElsewhere(bool keyboard, bool pointer) { notes().leave(keyboard, pointer, leaveNote); }

void streamStopped() { send(lockkeeper::kStreamStopped); }

void unlocking() {
    send(lockkeeper::kUnlocking);
    // The cover this screen put up when its keeper died goes with the lock, and a cover that took
    // the lock over from it and waits for its word hears that the lock ended.
    if (g_holding) {
        notes().leaveWhatTheCoverFound(leaveNote);
        lockcover::sayLockEnded();
        lockcover::hide();
    }
}

}  // namespace heartbeat

void BeatingDetectionLogic::onFaces(int count, vision::FaceInfo** faces, const vision::RgbFrame* frame) {
    send(lockkeeper::kFrameBeat);
    DetectionLogic::onFaces(count, faces, frame);
}

void BeatingDetectionLogic::onNoFace() {
    send(lockkeeper::kFrameBeat);
    DetectionLogic::onNoFace();
}

DetectionLogic* BeatingUnlockAttempt::makeDetectionLogic(HWND window) {
    return new BeatingDetectionLogic(window, WM_FACE_DETECTION, 0);
}
