/*
 * Checks MD5, SHA-256 and the random source against known answers and simple properties. The
 * one-shot functions run through a shared helper that takes the digest type and the function, so
 * both algorithms are compared as hexadecimal text in the same way. The incremental MD5 object is
 * tested apart, since its calls have an order: update as often as needed, final, then init before
 * more input. Random output has no known answer, so only success and difference are checked.
 */
#include "platform/tls/Crypto.h"

#include "base/text/StringUtilities.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

std::string md5Hex(const platform::Md5Digest& digest) {
    return bytesToHexString(digest.data(), digest.size());
}

// Each input's digest, in hexadecimal, as compute gives it.
template <typename Digest, typename Compute>
void expectDigests(std::initializer_list<std::pair<std::string, const char*>> cases, Compute compute) {
    for (const auto& [input, expected] : cases) {
        Digest digest{};
        // ASSERT_TRUE leaves only this helper, so one failed computation skips the remaining
        // vectors of its table.
        ASSERT_TRUE(compute(input.data(), input.size(), digest)) << input;
        EXPECT_EQ(bytesToHexString(digest.data(), digest.size()), expected) << input;
    }
}

// RFC 1321, appendix A.5.
TEST(Md5, ReferenceVectors) {
    expectDigests<platform::Md5Digest>(
        {
            {"", "d41d8cd98f00b204e9800998ecf8427e"},
            {"a", "0cc175b9c0f1b6a831c399e269772661"},
            {"abc", "900150983cd24fb0d6963f7d28e17f72"},
            {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
            {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
            {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
             "57edf4a22be3c955ac49da2e2107b67a"},
        },
        platform::md5);
}

// FIPS 180-2, appendix B.
TEST(Sha256, ReferenceVectors) {
    // The last input is 56 bytes: with SHA-256's one padding byte and eight length bytes it needs
    // 65, so it spills into a second 64-byte block.
    expectDigests<platform::Sha256Digest>(
        {
            {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
            {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        },
        platform::sha256);
}

TEST(Md5, PiecesGiveTheDigestOfTheWholeAndTheObjectCanStartAgain) {
    const std::string text =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    platform::Md5 hash;
    // 80 bytes in sevens make eleven full pieces and a last one of 3; the tenth covers bytes 63 to
    // 69 and so crosses MD5's 64-byte block boundary.
    for (std::size_t at = 0; at < text.size(); at += 7)
        ASSERT_TRUE(hash.update(text.data() + at, std::min<std::size_t>(7, text.size() - at)));
    platform::Md5Digest digest{};
    ASSERT_TRUE(hash.final(digest));
    EXPECT_EQ(md5Hex(digest), "57edf4a22be3c955ac49da2e2107b67a");

    EXPECT_FALSE(hash.update("a", 1)) << "finished until started again";
    ASSERT_TRUE(hash.init());
    ASSERT_TRUE(hash.update("abc", 3));
    ASSERT_TRUE(hash.final(digest));
    EXPECT_EQ(md5Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
    std::array<uint8_t, 32> first{};
    std::array<uint8_t, 32> second{};
    ASSERT_TRUE(platform::randomBytes(first.data(), first.size()));
    ASSERT_TRUE(platform::randomBytes(second.data(), second.size()));
    EXPECT_NE(first, second);
    // 32 zero bytes from a working source are as likely as a collision of the two draws.
    EXPECT_NE(first, (std::array<uint8_t, 32>{}));
    // A request for no bytes counts as success.
    EXPECT_TRUE(platform::randomBytes(first.data(), 0));
}

} // namespace
