/*
 * Checks encoding and decoding against fixed texts and against each other. Both functions write
 * into a buffer of the caller and return the number of bytes produced, but they fail differently:
 * the encoder returns 0 and the decoder -1, because 0 is the proper result for an empty text.
 * Marker bytes such as 'x' and 0xAA, placed before a call, show afterwards what was written and
 * what was left alone.
 */
#include "base/text/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Vector {
    std::string plain;
    std::string encoded;
};

// RFC 4648, section 10.
const Vector rfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// The pointer lives only as long as the string. In bytes("abc") the temporary lasts until the end
// of the full expression, which covers the encode call it is passed to.
const uint8_t* bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(Base64, EncodesRfcVectors) {
    for (const Vector& v : rfcVectors) {
        SCOPED_TRACE(v.plain);
        char out[64];
        // With no NUL in the buffer beforehand, the string comparison holds only if the encoder
        // writes its own terminator, also for empty input.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(base64Encode(bytes(v.plain), static_cast<int>(v.plain.size()), out, sizeof out),
                  static_cast<int>(v.encoded.size()));
        EXPECT_STREQ(out, v.encoded.c_str());
    }
}

TEST(Base64, DecodesRfcVectors) {
    for (const Vector& v : rfcVectors) {
        SCOPED_TRACE(v.encoded);
        uint8_t out[16] = {};
        const int n = base64Decode(v.encoded.c_str(), out, sizeof out);
        ASSERT_EQ(n, static_cast<int>(v.plain.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), v.plain);
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // Follows the room the encoder asks for, twice the input plus 20: 532 bytes here, although the
    // text takes only 344.
    std::vector<char> text(2 * all.size() + 20);
    const int length = base64Encode(all.data(), 256, text.data(), static_cast<int>(text.size()));
    // 256 bytes are 85 groups of three and one byte over, so 86 groups of four characters.
    EXPECT_EQ(length, 344);
    std::vector<uint8_t> back(256);
    EXPECT_EQ(base64Decode(text.data(), back.data(), 256), 256);
    EXPECT_EQ(back, all);
}

// The text needs just 25 bytes with its NUL, yet 51 are refused: the check uses the fixed bound 2
// * 16 + 20 = 52 and not the real length.
TEST(Base64, SixteenBytesNeedFiftyTwoBytesOfOutput) {
    const uint8_t digest[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    char out[52];
    EXPECT_EQ(base64Encode(digest, 16, out, 52), 24);
    EXPECT_STREQ(out, "1B2M2Y8AsgTpgAmY7PhCfg==");

    // Too small: an empty text and 0, never a partial encoding.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(base64Encode(digest, 16, out, 51), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[1], 'x');
}

TEST(Base64, EncodeRefusesBadArguments) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    // A refused call still leaves an empty string when the buffer has room for one.
    EXPECT_EQ(base64Encode(bytes("abc"), -1, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(base64Encode(nullptr, 3, out, sizeof out), 0);
    EXPECT_EQ(base64Encode(bytes("abc"), 3, nullptr, 0), 0);
    char one = 'x';
    EXPECT_EQ(base64Encode(bytes("abc"), 3, &one, 0), 0);
    EXPECT_EQ(one, 'x'); // no room even for the NUL: untouched
}

TEST(Base64, DecodeRejectsMalformedText) {
    const char* malformed[] = {
        "Zm9vYg",    // padding missing
        "Zm9v\n",    // trailing line break
        "Zm9v Zm9v", // blank inside
        "Zm9",       // text ends inside a group
        "Z===",      // second character may not be padding
        "=m9v",      // nor the first
        "Zm9v!A==",  // character outside the alphabet
        "Zm-_",      // URL-safe alphabet is not this one
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        uint8_t out[16];
        EXPECT_EQ(base64Decode(text, out, sizeof out), -1);
    }
    // Null text counts as malformed, unlike "", which decodes to 0 bytes.
    uint8_t out[4];
    EXPECT_EQ(base64Decode(nullptr, out, sizeof out), -1);
}

// Whatever follows a padded group is not even checked, so "!!!!" after "Zm8=" does no harm.
TEST(Base64, DecodingStopsAtTheFirstPaddedGroup) {
    uint8_t out[16];
    EXPECT_EQ(base64Decode("Zg==Zm9v", out, sizeof out), 1);
    EXPECT_EQ(out[0], 'f');
    EXPECT_EQ(base64Decode("Zm8=!!!!", out, sizeof out), 2);
    EXPECT_EQ(base64Decode("Zg=x", out, sizeof out), 1); // third "=" ends the group
}

TEST(Base64, DecodeNeverWritesBeyondTheOutput) {
    uint8_t out[3] = {0, 0, 0xAA};
    // The group holds three bytes and there is room for two. Only the byte past the limit is
    // checked, as the first two may have been written before the failure.
    EXPECT_EQ(base64Decode("Zm9v", out, 2), -1);
    EXPECT_EQ(out[2], 0xAA);

    uint8_t exact[3];
    EXPECT_EQ(base64Decode("Zm9v", exact, 3), 3);
    // A padded group needs room only for the bytes it really carries, here two.
    EXPECT_EQ(base64Decode("Zm8=", exact, 2), 2);
    EXPECT_EQ(base64Decode("", exact, 0), 0);
}

TEST(Base64, TextLongerThanAFullOutputFailsInsteadOfBeingCut) {
    uint8_t out[4] = {0, 0, 0, 0xAA};
    // The first group fills all three bytes exactly; the second then finds no room, and the whole
    // call fails instead of returning 3.
    EXPECT_EQ(base64Decode("Zm9vYmFy", out, 3), -1);
    EXPECT_EQ(out[3], 0xAA);
    EXPECT_EQ(base64Decode("Zm9v", out, 0), -1);
}

} // namespace
