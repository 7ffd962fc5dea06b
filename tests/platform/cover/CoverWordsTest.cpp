// The covers' words: SipHash-2-4 as its authors publish it, and a word that counts only under the
// secret it was sealed with, to the window it was sealed for, exactly as it was sealed.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/cover/CoverWords.h"

namespace {

using lockcover::words::Kind;
using lockcover::words::Word;

TEST(CoverWords, SipHashGivesThePublishedValues) {
    uint8_t key[16], message[15];
    for (uint8_t i = 0; i < 16; ++i) key[i] = i;
    for (uint8_t i = 0; i < 15; ++i) message[i] = i;
    EXPECT_EQ(lockcover::words::sipHash(key, message, 0), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(lockcover::words::sipHash(key, message, 15), 0xa129ca6149be45e5ULL);
}

TEST(CoverWords, AWordCountsOnlyAsSealedForItsWindowUnderItsSecret) {
    const lockcover::Secret secret = lockcover::newSecret();
    const Word said{Kind::Answer, lockcover::words::kKeyboard | lockcover::words::kPointer, 0xC0FFEE, 0x400001};
    uint32_t sealed[5];
    lockcover::words::seal(secret, said, 0x600002, sealed);
    Word heard;
    ASSERT_TRUE(lockcover::words::open(secret, sealed, 0x600002, heard));
    EXPECT_EQ(heard.kind, said.kind);
    EXPECT_EQ(heard.holds, said.holds);
    EXPECT_EQ(heard.number, said.number);
    EXPECT_EQ(heard.from, said.from);

    EXPECT_FALSE(lockcover::words::open(secret, sealed, 0x600003, heard)) << "another window";
    EXPECT_FALSE(lockcover::words::open(lockcover::newSecret(), sealed, 0x600002, heard)) << "another secret";
    for (int value = 0; value < 5; ++value)
        for (int bit = 0; bit < 32; ++bit) {
            uint32_t changed[5] = {sealed[0], sealed[1], sealed[2], sealed[3], sealed[4]};
            changed[value] ^= 1u << bit;
            EXPECT_FALSE(lockcover::words::open(secret, changed, 0x600002, heard)) << value << ":" << bit;
        }
    // A kind that no word has is none, even sealed.
    uint32_t unknown[5];
    lockcover::words::seal(secret, Word{Kind(9), 0, 1, 2}, 0x600002, unknown);
    EXPECT_FALSE(lockcover::words::open(secret, unknown, 0x600002, heard));
}

}  // namespace
