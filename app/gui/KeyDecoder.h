#pragma once
// What a key press types, as any X11 text field composes it: the server's keyboard map (re-read
// when it changes), the layout group and modifiers of the press (AltGr levels, other layouts), and
// the compose tables of the user's locale (dead keys, the compose key). Windowless; both the keys
// that the lock keeper forwards and the toolkit's own keys go through one decoder, so that a
// sequence begun on one path ends on the other.
#include <memory>

#include "app/core/UnlockAttempt.h"

class KeyDecoder {
  public:
    // display: the toolkit's X Display*, whose server this decoder asks (on a connection of its own).
    explicit KeyDecoder(void* display);
    ~KeyDecoder();
    KeyDecoder(const KeyDecoder&) = delete;
    KeyDecoder& operator=(const KeyDecoder&) = delete;

    // The press of that X keycode with that X state (modifiers in bits 0-7, the group in 13-14;
    // other bits, such as the toolkit's own, are not read).
    // A dead key or a compose sequence types nothing until it ends; Enter, BackSpace and Escape end
    // an unfinished one. Nothing without a keyboard map (no server).
    TypedKey decode(unsigned keycode, unsigned state);
    // The keyboard's state now, as an X state, for a key whose own state is unknown; 0 when unknown.
    unsigned currentState();

  private:
    struct Xkb;
    std::unique_ptr<Xkb> xkb;
};
