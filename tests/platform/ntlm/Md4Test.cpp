/*
 * Checks platform::md4 and the incremental platform::Md4 against known digests, compared as
 * lower-case hex text. Two tables run the one-shot function over reference texts and over lengths
 * next to the block boundaries. The last test feeds a single Md4 object piece by piece through
 * update() and final(), round after round, and expects digests that the first table also holds, so
 * both ways of hashing must agree.
 */
#include "platform/ntlm/Md4.h"

#include "base/text/StringUtilities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string md4Hex(const platform::Md4Digest& digest) {
    return bytesToHexString(digest.data(), digest.size());
}

struct Vector {
    std::string input;
    const char* digest;
};

// RFC 1320, appendix A.5.
TEST(Md4, ReferenceSuite) {
    const Vector cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md4Hex(platform::md4(c.input.data(), c.input.size())), c.digest) << c.input;
}

// Lengths around the padding boundaries (one or two final blocks), against OpenSSL's legacy MD4.
TEST(Md4, PaddingBoundaries) {
    // MD4 appends one 0x80 byte and an 8-byte length. With 55 bytes that makes 55 + 1 + 8 = 64,
    // one block, while 56 needs a second; likewise 119 fills two blocks and 120 starts a third.
    const Vector cases[] = {
        {std::string(55, 'a'), "c889c81dd86c4d2e025778944ea02881"},
        {std::string(56, 'a'), "d5f9a9e9257077a5f08b0b92f348b0ad"},
        {std::string(63, 'a'), "7ea3da77432d44c323671097d1348fc8"},
        {std::string(64, 'a'), "52f5076fabd22680234a3fa9f9dc5732"},
        {std::string(65, 'a'), "330e377bf231f3cacfecc2c182fe7e5b"},
        {std::string(119, 'a'), "e65dd227ccef97fa1d34d70189120f76"},
        {std::string(120, 'a'), "b03ddbd470b47c013e0c7ab2ddd763db"},
        {std::string(1000000, 'a'), "bbce80cc6bb65e5c6745e30d4eeca9a4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md4Hex(platform::md4(c.input.data(), c.input.size())), c.digest) << c.input.size();
}

// Fed in uneven pieces, and used again after final(), it gives the one-shot digests.
TEST(Md4, PiecewiseAndReused) {
    const std::string text =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    platform::Md4 hash;
    // The text has 80 bytes, so 63 leaves 17 for the second call, 64 hands over exactly one block
    // first, and 65 crosses a block boundary within one call.
    for (const std::size_t piece : {1u, 3u, 7u, 63u, 64u, 65u}) {
        for (std::size_t at = 0; at < text.size(); at += piece)
            hash.update(text.data() + at, std::min(piece, text.size() - at));
        platform::Md4Digest digest{};
        hash.final(digest.data());
        EXPECT_EQ(md4Hex(digest), "e33b4ddc9c38f2199c3e7b164fcc0536") << piece;
    }
    hash.update("abc", 3);
    platform::Md4Digest digest{};
    hash.final(digest.data());
    EXPECT_EQ(md4Hex(digest), "a448017aaf21d8525fc10ae87aa6729d");
}

} // namespace
