#pragma once
// The keys that the lock keeper forwards to this unlock screen (app/core/LockKeeper.h): the keeper
// holds the keyboard on its cover, and every key pressed while this screen runs comes down a pipe
// as the X keycode and state, decoded here as the screen's own keys are (KeyDecoder).
#include <wx/event.h>

#include <deque>
#include <functional>

#include "app/core/UnlockAttempt.h"
#include "platform/cover/LockCover.h"

class KeyDecoder;

class KeeperKeys {
  public:
    KeeperKeys() = default;
    KeeperKeys(const KeeperKeys&) = delete;
    KeeperKeys& operator=(const KeeperKeys&) = delete;
    ~KeeperKeys();

    // Takes that pipe (-1: the one named in the environment, for this process only; another: the
    // screen's own cover's, once the keeper is gone) and hands each key, decoded
    // by decoder, to onKey, queued on target (so that a modal loop that onKey opens still gets the
    // next keys), to onHeld what another program holds now (lockcover::kHeldElsewhere for the keyboard,
    // kPointerHeldElsewhere for the pointer, 0 for nothing), and to onGone that no
    // more keys come (the keeper or its cover gone, the pipe closed); false when the keeper gave none.
    bool take(int pipe, KeyDecoder& decoder, wxEvtHandler* target, std::function<void(const TypedKey&)> onKey,
              std::function<void(uint16_t)> onHeld, std::function<void()> onGone);
    bool active() const { return fd >= 0; }

  private:
    // Records read from the pipe per turn of the main loop: the heartbeat's timer and the drawing
    // run between batches, however fast the keys come.
    static constexpr size_t kBatch = 64;

    static int readable(int fd, int condition, void* self);
    void watch();
    // Hands on the records read, in order (also from a modal loop that one of them opens), then
    // onGone once the pipe has ended.
    void drain();
    // Stops watching the pipe and closes it.
    void release();

    int fd = -1;
    unsigned source = 0;
    bool ended = false;       // the pipe closed: onGone follows the last record
    bool draining = false;    // a drain is queued on target
    std::deque<lockcover::KeyRecord> queue;  // read, not yet handed on
    KeyDecoder* decoder = nullptr;
    wxEvtHandler* target = nullptr;
    std::function<void(const TypedKey&)> onKey;
    std::function<void(uint16_t)> onHeld;
    std::function<void()> onGone;
};
