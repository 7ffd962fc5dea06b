// The covers' words (CoverWords.h).
#include "platform/cover/CoverWords.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace lockcover {

// Fills the 16 bytes from getrandom, looping over short reads and EINTR; any other error stops the
// loop with the bytes got so far, and the fallback below mixes over them.
Secret newSecret() {
    Secret secret;
    size_t got = 0;
    while (got < kSecretBytes) {
        const ssize_t n = ::getrandom(secret.bytes + got, kSecretBytes - got, 0);
        if (n > 0) {
            got += size_t(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got < kSecretBytes) {
        // No random source at all: a secret no other process can guess still keeps this one's words
        // its own (nobody else convinces it), which is all a word without a shared secret can do.
        const uint64_t mixed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               (uint64_t(::getpid()) << 32) ^ uint64_t(reinterpret_cast<uintptr_t>(&secret));
        // The 8-byte mix is used twice across the 16 bytes (byte i takes mix byte i % 8), each
        // byte also varied by its index.
        for (size_t i = 0; i < kSecretBytes; ++i) secret.bytes[i] ^= uint8_t(mixed >> ((i % 8) * 8)) ^ uint8_t(i * 151);
    }
    return secret;
}

namespace words {

namespace {

// b must be 1 to 63: 0 would shift by 64, which C++ leaves undefined; SipHash uses only 13, 16,
// 17, 21 and 32.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Little-endian: p[0] ends in the lowest byte whatever the host's order.
uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The bytes the hash covers: a mark of these words, the word as sent, and the receiver's window.
constexpr uint8_t kMark[4] = {'T', 'L', 'W', '1'};
// Layout of the 20 bytes: 0-3 the mark, 4-15 the three head words, 16-19 the receiver window, all
// little-endian.
void hashedBytes(const uint32_t head[3], uint32_t to, uint8_t out[20]) {
    std::memcpy(out, kMark, 4);
    for (int i = 0; i < 3; ++i) putLe32(out + 4 + 4 * i, head[i]);
    putLe32(out + 16, to);
}

// The receiver is hashed too, so a word sealed for one cover window does not open at another.
uint64_t tag(const Secret& secret, const uint32_t head[3], uint32_t to) {
    uint8_t bytes[20];
    hashedBytes(head, to, bytes);
    return sipHash(secret.bytes, bytes, sizeof bytes);
}

}  // namespace

uint64_t sipHash(const uint8_t key[16], const uint8_t* data, size_t size) {
    const uint64_t k0 = le64(key), k1 = le64(key + 8);
    uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    };
    auto take = [&](uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    };
    const size_t whole = size - size % 8;
    for (size_t i = 0; i < whole; i += 8) take(le64(data + i));
    // The final block carries the length's low byte at the top: for the 20 bytes hashed here, two
    // whole words are taken, then last = 20 << 56 with bytes 16-19 in its low four bytes.
    uint64_t last = uint64_t(size) << 56;
    for (size_t i = 0; i < size % 8; ++i) last |= uint64_t(data[whole + i]) << (8 * i);
    take(last);
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// Packs the kind into bits 0-7 and holds into bits 8-15 of out[0], then hashes out[0..2] with the
// receiver; the 64-bit tag goes low half in out[3] and high half in out[4], which is the split
// open compares against.
void seal(const Secret& secret, const Word& word, uint32_t to, uint32_t out[5]) {
    out[0] = uint32_t(word.kind) | uint32_t(word.holds) << 8;
    out[1] = word.number;
    out[2] = word.from;
    const uint64_t t = tag(secret, out, to);
    out[3] = uint32_t(t);
    out[4] = uint32_t(t >> 32);
}

bool open(const Secret& secret, const uint32_t in[5], uint32_t to, Word& word) {
    const uint64_t t = tag(secret, in, to);
    // Compared whole, without an early exit.
    if (((uint32_t(t) ^ in[3]) | (uint32_t(t >> 32) ^ in[4])) != 0) return false;
    // Checked only after the tag matches; a kind outside Ask..Ended or any bit in 16-31 is
    // refused. On false, word is left as it was.
    const uint32_t kind = in[0] & 0xFF;
    if (kind < uint32_t(Kind::Ask) || kind > uint32_t(Kind::Ended) || (in[0] >> 16) != 0) return false;
    word.kind = Kind(kind);
    word.holds = uint8_t(in[0] >> 8);
    word.number = in[1];
    word.from = in[2];
    return true;
}

}  // namespace words
}  // namespace lockcover
