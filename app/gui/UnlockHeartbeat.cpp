#include "app/gui/UnlockHeartbeat.h"

#include <unistd.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>

#include "app/capture/Notifications.h"
#include "app/core/ProductConstants.h"
#include "app/core/LockKeeper.h"
#include "src/Logger.h"

namespace {
std::atomic<int> g_pipe{-1};
std::atomic<Logger*> g_logger{nullptr};
std::atomic<bool> g_gone{false};
std::function<void()> g_onGone;  // GUI thread

void gone() {
    if (g_gone.exchange(true)) return;
    if (Logger* l = g_logger.load()) l->log("ERROR: The lock keeper is gone, the unlock screen holds the lock...");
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
}  // namespace

namespace heartbeat {

void start(Logger* logger) {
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


bool keeperAnswers() {
    send(lockkeeper::kGuiBeat);
    return !g_gone;
}

void streamStopped() { send(lockkeeper::kStreamStopped); }

void unlocking() { send(lockkeeper::kUnlocking); }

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
