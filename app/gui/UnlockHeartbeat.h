#pragma once
// The unlock screen's heartbeat to the lock keeper that started it (app/core/LockKeeper.h): the
// GUI thread beats on a timer, the streaming thread with each frame. Started without a keeper (no
// pipe in the environment) nothing beats. A keeper found gone (a beat nobody reads, or its key pipe's
// end) is logged once and handed to the screen, which holds the lock itself until a new keeper's
// cover takes it over; beats stop then.
#include "app/capture/CaptureListeners.h"
#include "app/core/UnlockAttempt.h"

#include <functional>

namespace heartbeat {
// Takes the lock's secret and the keeper's pipe and starts the GUI thread's beat; a keeper found
// gone is logged to logger (may be null; it must live as long as the process). Unlock-screen
// instance, GUI thread, once.
void start(Logger* logger);
// The logger given to start is about to go: from now on a keeper found gone is not logged.
void forgetLogger();
// What the screen does when the keys' pipe from its cover ends. The keeper's end closes the pipe
// too: found gone at once, the screen holds the lock itself. A keeper that lives on ended this
// screen's keys (it is ending the screen), so this one awaits its end. A pipe that no supervisor gave
// leaves the input to the screen's own grab.
enum class KeysEnded { GrabHere, AwaitTheKeeper, HoldTheLock };
KeysEnded whenKeysEnd();
// Beats now, out of turn; false when that finds the keeper gone.
bool keeperAnswers();
// What the screen does once its keeper is found gone (GUI thread, once; at once when it already is).
void onKeeperGone(std::function<void()> handler);
// The keeper is gone: this screen puts up a cover of its own over the one the keeper left, with the
// grabs, and ends (status kStillLocked) once a new keeper's cover takes the lock over and says it
// holds the input, or once the lock ended on that keeper's screen, or at once when one holds the
// lock already; the cover goes at unlocking. Returns the key pipe of that cover (-1 when this
// screen holds the lock already). GUI thread.
int holdTheLock();
// Another program held the keyboard (the pointer) while this screen showed: the tray tells it after
// the lock (the note beside the lock's status, when the screen was told where that is).
void heldElsewhere(bool keyboard, bool pointer);
// The camera stopped (or will): no frames are to be awaited until the next one.
void streamStopped();
// The screen was opened and is ending: its exit is awaited, not its beats; a lock it holds itself
// (holdTheLock) is let go.
void unlocking();
}  // namespace heartbeat

// The unlock screen's detection listener: each frame through the streaming thread also beats.
class BeatingDetectionLogic : public DetectionLogic {
  public:
    using DetectionLogic::DetectionLogic;
    void onFaces(int count, vision::FaceInfo** faces, const vision::RgbFrame* frame) override;
    void onNoFace() override;
};

// The unlock screen's attempt: its detection listener beats, and a graph that goes says so.
class BeatingUnlockAttempt : public UnlockAttempt {
  public:
    using UnlockAttempt::UnlockAttempt;

  protected:
    DetectionLogic* makeDetectionLogic(HWND window) override;
    void graphReleased() override { heartbeat::streamStopped(); }
};
