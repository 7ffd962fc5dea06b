#pragma once
// The keys that the lock keeper forwards to this unlock screen (app/core/LockKeeper.h): the keeper
// holds the keyboard on its cover, and every key pressed while this screen runs comes down a pipe
// as the X keycode and state, decoded here with the screen's own keyboard map.
#include <wx/event.h>

#include <functional>

class KeeperKeys {
  public:
    KeeperKeys() = default;
    KeeperKeys(const KeeperKeys&) = delete;
    KeeperKeys& operator=(const KeeperKeys&) = delete;
    ~KeeperKeys();

    // Takes the pipe named in the environment (for this process only) and hands each key to onKey
    // as the toolkit's key-down event would, queued on target (so that a modal loop that onKey
    // opens still gets the next keys), to onHeld whether another program holds the keyboard now,
    // and to onGone that no more keys come (the keeper or its cover gone, the pipe closed); false
    // when the keeper gave none. display is the toolkit's X Display*.
    bool take(void* display, wxEvtHandler* target, std::function<void(wxKeyEvent&)> onKey,
              std::function<void(bool)> onHeld, std::function<void()> onGone);
    // Keys from another pipe (the screen's own cover, once the keeper is gone) to the handlers
    // given to take; false for -1.
    bool adopt(int pipe);
    bool active() const { return fd >= 0; }

  private:
    static int readable(int fd, int condition, void* self);
    // Hands on what the pipe holds; false once it is closed.
    bool read();

    int fd = -1;
    unsigned source = 0;
    void* display = nullptr;
    wxEvtHandler* target = nullptr;
    std::function<void(wxKeyEvent&)> onKey;
    std::function<void(bool)> onHeld;
    std::function<void()> onGone;
};
