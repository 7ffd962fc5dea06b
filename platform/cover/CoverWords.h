// What the lock's covers tell one another, and the one rule of trust between them. X lets every
// client of the display write any window's properties and send any window any event, so a cover
// believes nothing that is written on a window: its words travel as client messages from one cover
// window to another, and a word counts only when it carries a keyed hash, under the lock's secret,
// of the word, its sender's window and its receiver's. The secret is made per lock by the tray and
// handed to the keeper and the unlock screens outside X (a pipe each: lockkeeper::HandedSecret,
// takeSecret); a client without it can neither make a word nor change one. What a word says is about a moment
// that has come: an answer carries the number of the question it answers (fresh for each question),
// and the other words are said once, to one window, after what they tell, so a word played again
// later tells nothing new. Anything else in a message (another client's, a damaged one) is no word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lockcover {

constexpr size_t kSecretBytes = 16;
struct Secret {
    uint8_t bytes[kSecretBytes] = {};
};
// A fresh secret from the system's random source.
Secret newSecret();

namespace words {

// The client message's type.
constexpr const char* kMessageType = "TARVELO_LOCK_WORD";

enum class Kind : uint8_t {
    Ask = 1,       // what do you hold? (number: the question's)
    Answer = 2,    // what I hold now (number: the question's)
    Released = 3,  // I let the input go for you, my successor, and hold nothing now
    Ended = 4,     // the lock ended: its password or face opened it
};
// What a cover holds, in an answer.
constexpr uint8_t kKeyboard = 1, kPointer = 2;
// A cover that says this holds the whole input: only such a one is handed the lock.
constexpr bool holdsBoth(uint8_t holds) { return (holds & (kKeyboard | kPointer)) == (kKeyboard | kPointer); }

struct Word {
    Kind kind = Kind::Ask;
    uint8_t holds = 0;
    uint32_t number = 0;
    uint32_t from = 0;  // the sender's cover window
};

// The five 32-bit values of a client message that carries the word to that window.
void seal(const Secret& secret, const Word& word, uint32_t to, uint32_t out[5]);
// The word that a client message to that window carries, when its hash is the secret's; false for
// anything else.
bool open(const Secret& secret, const uint32_t in[5], uint32_t to, Word& word);

// SipHash-2-4 of the bytes under the 128-bit key.
uint64_t sipHash(const uint8_t key[16], const uint8_t* data, size_t size);

}  // namespace words
}  // namespace lockcover
