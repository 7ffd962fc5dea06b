// The covers' words as a cover hears them: a client message's five 32-bit values and the window it
// came to, from any client of the display. Input: a secret (16 bytes), the message (20) and the
// window (4); nothing longer is read. Under a secret the input cannot know nothing opens (what did
// would be a forged word); a word sealed under the input's secret opens again, as it was, only for
// its own window, and one value changed makes it none.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "platform/cover/CoverWords.h"

using lockcover::words::Word;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const lockcover::Secret unknown = lockcover::newSecret();
    if (size != lockcover::kSecretBytes + 24) return 0;
    lockcover::Secret secret;
    std::memcpy(secret.bytes, data, lockcover::kSecretBytes);
    uint32_t message[5], to = 0;
    std::memcpy(message, data + lockcover::kSecretBytes, sizeof message);
    std::memcpy(&to, data + lockcover::kSecretBytes + sizeof message, sizeof to);

    Word heard;
    if (lockcover::words::open(unknown, message, to, heard)) std::abort();

    Word said;
    said.kind = lockcover::words::Kind(message[0] & 0xFF);
    said.holds = uint8_t(message[0] >> 8);
    said.number = message[1];
    said.from = message[2];
    uint32_t sealed[5];
    lockcover::words::seal(secret, said, to, sealed);
    // Sealed, it opens exactly when its kind is one of the words'.
    const bool opened = lockcover::words::open(secret, sealed, to, heard);
    if (opened != (uint8_t(said.kind) >= 1 && uint8_t(said.kind) <= 4)) std::abort();
    if (opened && (heard.kind != said.kind || heard.holds != said.holds || heard.number != said.number ||
                   heard.from != said.from))
        std::abort();
    if (lockcover::words::open(secret, sealed, to ^ 1, heard)) std::abort();
    sealed[message[3] % 5] ^= 1u << (message[4] % 32);
    if (lockcover::words::open(secret, sealed, to, heard)) std::abort();
    return 0;
}
