/*
 * Checks the client side of NTLMv2: key derivation, the type 1 message, the parsing of a server's
 * type 2 message and the type 3 answer. Byte helpers build challenges and take answers apart;
 * NtlmExchange runs a client through negotiate() and authenticate(), which must come in that
 * order, and readAuthenticate() splits the result into fields. The proof in an answer is then
 * compared with documented values or with serverProof(), which recomputes it from the blob the
 * client sent. Time is set through a FakeClock that the client is not handed, and fillAa fixes the
 * client challenge where the result must be repeatable.
 */
#include "platform/ntlm/NtlmClient.h"
#include "platform/ntlm/NtlmMessages.h"
#include "platform/ntlm/NtlmV2.h"

#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(const std::string& text) {
    Bytes out;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2)
        out.push_back(std::uint8_t(std::stoi(text.substr(at, 2), nullptr, 16)));
    return out;
}

template <class Container> std::string hex(const Container& bytes) {
    std::string text;
    char pair[3];
    for (const auto byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", unsigned(std::uint8_t(byte)));
        text += pair;
    }
    return text;
}

Bytes utf16le(const std::u16string& text) {
    Bytes out;
    platform::appendUtf16Le(out, text);
    return out;
}

// NTLM numbers are little-endian: the bytes 24 00 read as 0x0024, or 36. at() throws beyond the
// end, so a short message fails the test instead of being read out of bounds.
std::uint16_t u16At(const Bytes& b, std::size_t at) {
    return std::uint16_t(b.at(at) | b.at(at + 1) << 8);
}

std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return std::uint32_t(u16At(b, at)) | std::uint32_t(u16At(b, at + 2)) << 16;
}

void putU16(Bytes& b, std::size_t at, std::uint16_t value) {
    b.at(at) = std::uint8_t(value);
    b.at(at + 1) = std::uint8_t(value >> 8);
}

void putU32(Bytes& b, std::size_t at, std::uint32_t value) {
    putU16(b, at, std::uint16_t(value));
    putU16(b, at + 2, std::uint16_t(value >> 16));
}

// The worked example of Microsoft's NTLM documentation (NTLMv2 authentication): user "User",
// domain "Domain", password "Password", workstation "COMPUTER", time 0, client challenge of 0xaa.
const char* const kExampleChallenge = "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef"
                                      "00000000000000002400240044000000060070170000000f53006500720076006500"
                                      "720002000c0044006f006d00610069006e0001000c00530065007200760065007200"
                                      "00000000";
const char* const kExampleTargetInfo = "02000c0044006f006d00610069006e0001000c005300650072007600650072000000"
                                       "0000";
const char* const kExampleKey = "0c868a403bfd7a93a3001ef22ef02e3f";
const char* const kExampleNtProof = "68cd0ab851e51c96aabc927bebef6a1c";
const char* const kExampleLmV2 = "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa";
// The 36 bytes of target info run from here to 104, the end of the message, so moving the offset
// by one already leads outside.
constexpr std::size_t kExampleTargetInfoAt = 68; // the target info field points here

// An AV pair is a 2-byte id, a 2-byte length in bytes, then the value, which must stay below 65536
// bytes. Id 0 with an empty value ends a list.
Bytes avPair(std::uint16_t id, const Bytes& value) {
    Bytes out(4);
    putU16(out, 0, id);
    putU16(out, 2, std::uint16_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A type 2 message with server challenge 0123456789abcdef, no target name and the given AV pairs.
Bytes challengeMessage(std::uint32_t flags, const Bytes& targetInfo) {
    // Signature and type make 12 bytes. The zeros that resize() adds up to 48 give the empty
    // target name and the reserved bytes 32 to 39; the target info follows directly, hence its
    // offset of 48.
    Bytes out = fromHex("4e544c4d5353500002000000");
    out.resize(48);
    putU32(out, 16, 48);
    putU32(out, 20, flags);
    const Bytes server = fromHex("0123456789abcdef");
    std::copy(server.begin(), server.end(), out.begin() + 24);
    putU16(out, 40, std::uint16_t(targetInfo.size()));
    putU16(out, 42, std::uint16_t(targetInfo.size()));
    putU32(out, 44, 48);
    out.insert(out.end(), targetInfo.begin(), targetInfo.end());
    return out;
}

// The flags of the documented example, its bytes 33 82 8a e2 at offset 20. They offer both Unicode
// and OEM and announce target info; tests clear single bits to get other servers.
constexpr std::uint32_t kServerFlags = 0xe28a8233;

Bytes fileTimeBytes(std::uint64_t time) {
    Bytes out(8);
    for (int i = 0; i < 8; ++i)
        out[i] = std::uint8_t(time >> (8 * i));
    return out;
}

// The fields of a type 3 message, each checked to lie inside the message.
struct Authenticate {
    Bytes lm, nt, domain, user, workstation, sessionKey;
    std::uint32_t flags = 0;
    std::vector<std::pair<std::size_t, std::size_t>> ranges; // offset, length of each field
};

Authenticate readAuthenticate(const Bytes& message) {
    Authenticate out;
    EXPECT_GE(message.size(), platform::kNtlmAuthenticateHeaderSize);
    EXPECT_EQ(hex(Bytes(message.begin(), message.begin() + 12)), "4e544c4d5353500003000000");
    // The pointers must keep the order of the 8-byte descriptors in the header (length, maximum
    // length, offset): LM at 12, NT at 20, domain at 28, user at 36, workstation at 44, session
    // key at 52. The flags follow at 60.
    Bytes* fields[] = {&out.lm, &out.nt, &out.domain, &out.user, &out.workstation, &out.sessionKey};
    for (int i = 0; i < 6; ++i) {
        const std::size_t at = 12 + 8 * i;
        const std::size_t length = u16At(message, at);
        EXPECT_EQ(u16At(message, at + 2), length) << "maximum length of field " << i;
        const std::size_t offset = u32At(message, at + 4);
        EXPECT_LE(offset + length, message.size()) << "field " << i;
        // EXPECT_LE only records a failure and goes on, so the copy needs its own guard; a field
        // out of range stays empty, though its range is still kept.
        if (offset + length <= message.size())
            fields[i]->assign(message.begin() + offset, message.begin() + offset + length);
        out.ranges.emplace_back(offset, length);
    }
    out.flags = u32At(message, 60);
    return out;
}

// The NT response starts with the 16-byte proof. The length is not checked here or in blob(), so
// both need a response of at least 16 bytes.
std::string ntProof(const Authenticate& message) {
    return hex(Bytes(message.nt.begin(), message.nt.begin() + 16));
}

// Offsets within the blob: 0 version bytes and padding, 8 the time, 16 the client challenge, 24
// four zero bytes, 28 the target info, then four zero bytes more.
Bytes blob(const Authenticate& message) {
    return Bytes(message.nt.begin() + 16, message.nt.end());
}

// What a server does with the answer: HMAC-MD5 under the user's key over its challenge and the
// client blob, computed here with OpenSSL alone.
std::string serverProof(const Bytes& key, const Bytes& serverChallenge, const Bytes& clientBlob) {
    const Bytes data = concat({serverChallenge, clientBlob});
    std::uint8_t out[16];
    std::size_t length = 0;
    EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key.data(), key.size(), data.data(),
                        data.size(), out, sizeof out, &length),
              nullptr);
    return hex(Bytes(out, out + length));
}

bool fillAa(std::uint8_t* bytes, std::size_t size) {
    std::memset(bytes, 0xaa, size);
    return true;
}

class NtlmExchange : public ::testing::Test {
protected:
    // Answers the challenge as the documented user from workstation COMPUTER.
    std::optional<Bytes> answer(const Bytes& challenge, const std::string& user = "User",
                                const std::string& domain = "Domain") {
        // Each call makes a new client, so no state passes from one answer to the next. An empty
        // result means that the client refused the challenge.
        platform::NtlmClient client(user, domain, "Password", "COMPUTER");
        client.setChallengeSource(fillAa);
        EXPECT_TRUE(client.ready());
        EXPECT_FALSE(client.negotiate().empty());
        return client.authenticate(challenge.data(), challenge.size());
    }

    FakeClock clock{0}; // 1970; the example's time 0 is set where it matters
};

TEST(NtlmV2, ResponseKeyOfTheDocumentedExample) {
    platform::NtlmSecretBytes key;
    ASSERT_TRUE(platform::ntowfV2("User", "Domain", "Password", key));
    EXPECT_EQ(hex(key), kExampleKey);
}

// The user name is upper-cased for the key, the domain is taken as it is.
TEST(NtlmV2, KeyIgnoresCaseOfUserOnly) {
    const auto key = [](const std::string& user, const std::string& domain, const std::string& password) {
        platform::NtlmSecretBytes out;
        EXPECT_TRUE(platform::ntowfV2(user, domain, password, out)) << user;
        return hex(out);
    };
    EXPECT_EQ(key("user", "Domain", "Password"), kExampleKey);
    EXPECT_EQ(key("USER", "Domain", "Password"), kExampleKey);
    EXPECT_NE(key("User", "DOMAIN", "Password"), kExampleKey);
    EXPECT_NE(key("User", "Domain", "password"), kExampleKey);
    EXPECT_EQ(key("jos\xc3\xa9", "Domain", "Password"), key("JOS\xc3\x89", "Domain", "Password"));
    EXPECT_NE(key("User", "Domain", ""), key("User", "Domain", "x"));

    platform::NtlmSecretBytes out;
    // Invalid UTF-8 has no UTF-16 form to hash, so the function fails: ff never occurs in UTF-8,
    // and c3 lacks its second byte.
    EXPECT_FALSE(platform::ntowfV2("User", "Domain", "Pass\xffword", out));
    EXPECT_FALSE(platform::ntowfV2("Us\xc3", "Domain", "Password", out));
}

// The mapping works on single UTF-16 units and keeps the length. The last row is a small letter
// stored as the surrogates d801 dc4f; neither unit has a capital of its own, so both stay.
TEST(NtlmV2, UpperCaseMapsEachUnitOneToOne) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"abcXYZ09", u"ABCXYZ09"},
        {u"\u00e9\u00ff", u"\u00c9\u0178"}, // Latin-1 letters, one leaving Latin-1
        {u"\u03b1\u0431", u"\u0391\u0411"}, // Greek, Cyrillic
        {u"\u00df", u"\u00df"},             // no expansion to "SS"
        {u"\U0001044f", u"\U0001044f"},     // outside the basic plane: kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ntlmUpperCase(c.in), c.out);
}

// FILETIME counts 100 ns steps from 1601, 11644473600 seconds before 1970. Unix time 0 is thus
// 11644473600 * 10000000, and 1700000000 gives (1700000000 + 11644473600) * 10000000 =
// 133444736000000000. An earlier time becomes 0 rather than wrapping to a huge unsigned value.
TEST(NtlmV2, FileTime) {
    EXPECT_EQ(platform::fileTimeFromUnixSeconds(0), 116444736000000000u);
    EXPECT_EQ(platform::fileTimeFromUnixSeconds(-11644473600), 0u);
    EXPECT_EQ(platform::fileTimeFromUnixSeconds(-20000000000), 0u);
    EXPECT_EQ(platform::fileTimeFromUnixSeconds(1700000000), 133444736000000000u);
}

// The message is 8 bytes of signature, 4 of type, 4 of flags and two empty 8-byte fields, 32 in
// all, which is why both offsets are 0x20.
TEST(NtlmClient, NegotiateMessage) {
    platform::NtlmClient client("User", "Domain", "Password", "COMPUTER");
    ASSERT_TRUE(client.ready());
    // Flags a0088207: UNICODE, OEM, REQUEST_TARGET, NTLM, ALWAYS_SIGN, EXTENDED_SESSIONSECURITY,
    // 128, 56; empty domain and workstation fields pointing at the end of the message.
    EXPECT_EQ(hex(client.negotiate()), "4e544c4d53535000"
                                       "01000000"
                                       "078208a0"
                                       "0000000020000000"
                                       "0000000020000000");
}

TEST_F(NtlmExchange, AnswersTheDocumentedExample) {
    // Made while the fixture's clock still exists, and expected to take its place for this test.
    // The blob then carries eight zero bytes of time; another time would change the proof.
    FakeClock exampleTime{-11644473600}; // FILETIME 0
    const auto message = answer(fromHex(kExampleChallenge));
    ASSERT_TRUE(message);
    const Authenticate type3 = readAuthenticate(*message);
    EXPECT_EQ(hex(type3.lm), kExampleLmV2);
    EXPECT_EQ(ntProof(type3), kExampleNtProof);
    EXPECT_EQ(hex(blob(type3)), std::string("0101000000000000"
                                            "0000000000000000"
                                            "aaaaaaaaaaaaaaaa"
                                            "00000000") +
                                    kExampleTargetInfo + "00000000");
    EXPECT_EQ(type3.domain, utf16le(u"Domain"));
    EXPECT_EQ(type3.user, utf16le(u"User"));
    EXPECT_EQ(type3.workstation, utf16le(u"COMPUTER"));
    EXPECT_TRUE(type3.sessionKey.empty());
    // What both sides offer, with Unicode, and never key exchange.
    EXPECT_EQ(type3.flags, 0xa0888201u);
}

// The fields follow the 64-byte header without gap or overlap, and fill the message exactly.
TEST_F(NtlmExchange, AuthenticateLayout) {
    const auto message = answer(fromHex(kExampleChallenge), "J\xc3\xbcrgen", "");
    ASSERT_TRUE(message);
    const Authenticate type3 = readAuthenticate(*message);
    auto ranges = type3.ranges;
    // The session key was read last, so its range is the last one. The rest are sorted by offset,
    // because the order of the data need not follow the order of the descriptors.
    ranges.pop_back(); // the empty session key
    std::sort(ranges.begin(), ranges.end());
    std::size_t next = platform::kNtlmAuthenticateHeaderSize;
    for (const auto& [offset, length] : ranges) {
        EXPECT_EQ(offset, next);
        next = offset + length;
    }
    EXPECT_EQ(next, message->size());
    EXPECT_EQ(type3.user, utf16le(u"J\u00fcrgen"));
    EXPECT_EQ(type3.domain, utf16le(u".")); // an empty domain means the local machine
    EXPECT_EQ(type3.lm.size(), 24u);
    // 16 bytes of proof, 28 of fixed blob head, 36 of target info (72 hex digits) and 4 closing
    // zeros make 84.
    EXPECT_EQ(type3.nt.size(), 16u + 28u + std::strlen(kExampleTargetInfo) / 2 + 4u);

    platform::NtlmSecretBytes key;
    ASSERT_TRUE(platform::ntowfV2("J\xc3\xbcrgen", ".", "Password", key));
    EXPECT_EQ(ntProof(type3),
              serverProof(Bytes(key.begin(), key.end()), fromHex("0123456789abcdef"), blob(type3)));
}

// With a server timestamp the blob carries it and the LMv2 response is left out (zeros); without
// one the blob carries the local time.
TEST_F(NtlmExchange, TimeOfTheResponse) {
    const std::uint64_t serverTime = 0x01d9f1a2b3c4d5e6;
    const Bytes pairs =
        concat({avPair(2, utf16le(u"Domain")), avPair(7, fileTimeBytes(serverTime)), avPair(0, {})});
    FakeClock now{1700000000};
    const struct {
        Bytes challenge;
        std::uint64_t time;
        bool lmZero;
    } cases[] = {
        {challengeMessage(kServerFlags, pairs), serverTime, true},
        {challengeMessage(kServerFlags, fromHex(kExampleTargetInfo)), 133444736000000000u, false},
    };
    for (const auto& c : cases) {
        const auto message = answer(c.challenge);
        ASSERT_TRUE(message);
        const Authenticate type3 = readAuthenticate(*message);
        const Bytes clientBlob = blob(type3);
        EXPECT_EQ(Bytes(clientBlob.begin() + 8, clientBlob.begin() + 16), fileTimeBytes(c.time));
        EXPECT_EQ(hex(type3.lm) == std::string(48, '0'), c.lmZero);
        EXPECT_EQ(ntProof(type3), serverProof(fromHex(kExampleKey), fromHex("0123456789abcdef"), clientBlob));
        if (!c.lmZero) {
            // LMv2 is an HMAC under the same key, but after the server challenge it covers only
            // the client challenge, where the NT proof covers the entire blob.
            EXPECT_EQ(hex(Bytes(type3.lm.begin(), type3.lm.begin() + 16)),
                      serverProof(fromHex(kExampleKey), fromHex("0123456789abcdef"), Bytes(8, 0xaa)));
        }
    }
}

TEST(NtlmChallenge, ParsesTheDocumentedExample) {
    const Bytes message = fromHex(kExampleChallenge);
    const auto challenge = platform::parseNtlmChallenge(message.data(), message.size());
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->flags, kServerFlags);
    EXPECT_EQ(hex(challenge->serverChallenge), "0123456789abcdef");
    EXPECT_EQ(hex(challenge->targetInfo), kExampleTargetInfo);
    EXPECT_FALSE(challenge->timestamp);
}

// Each case changes the documented challenge; a malformed one is refused by the parser and by the
// client, and nothing is read outside the message (the sanitizer build checks that).
TEST(NtlmChallenge, MalformedAndOddMessages) {
    const std::string eol = "00000000";
    const std::string exampleWithoutEol = std::string(kExampleTargetInfo).substr(0, 64);
    // The 104-byte example has the target info length at 40 and its offset at 44. An offset of 69
    // with 36 bytes reaches 105 and fails. A length of 34 leaves 2 bytes after the two 16-byte
    // pairs, too few for a 4-byte header; a length of 32 ends cleanly between pairs and is
    // accepted, with the terminator added.
    const struct {
        const char* name;
        std::function<void(Bytes&)> change;
        bool accepted;
        std::string targetInfo; // when accepted
    } cases[] = {
        {"unchanged", [](Bytes&) {}, true, kExampleTargetInfo},
        {"shorter than the fixed fields", [](Bytes& m) { m.resize(31); }, false, ""},
        {"legacy 32 bytes without target info",
         [](Bytes& m) {
             // Without the flag the parser does not need the field at 40 to 47, so 32 bytes
             // suffice, and the target info comes out as a lone terminator.
             m.resize(32);
             putU32(m, 20, kServerFlags & ~platform::kNtlmNegotiateTargetInfo);
             putU16(m, 12, 0);
         },
         true, eol},
        {"target info flagged but its field cut off", [](Bytes& m) { m.resize(44); }, false, ""},
        {"bad signature", [](Bytes& m) { m[7] = 1; }, false, ""},
        {"wrong type", [](Bytes& m) { m[8] = 3; }, false, ""},
        {"target info offset past the end", [](Bytes& m) { putU32(m, 44, std::uint32_t(m.size())); }, false,
         ""},
        {"target info reaching one byte past the end",
         [](Bytes& m) { putU32(m, 44, kExampleTargetInfoAt + 1); }, false, ""},
        {"target info offset wrapping", [](Bytes& m) { putU32(m, 44, 0xffffffff); }, false, ""},
        {"huge target info length", [](Bytes& m) { putU16(m, 40, 0xffff); }, false, ""},
        // The target name is never read, so a bad one (as some proxies send) is harmless.
        {"huge target name length", [](Bytes& m) { putU16(m, 12, 0xffff); }, true, kExampleTargetInfo},
        {"target name offset past the end", [](Bytes& m) { putU32(m, 16, 0x7fffffff); }, true,
         kExampleTargetInfo},
        {"empty target info pointing anywhere",
         [](Bytes& m) {
             putU16(m, 40, 0);
             putU32(m, 44, 0xffffffff);
         },
         true, eol},
        {"target info not flagged",
         [](Bytes& m) { putU32(m, 20, kServerFlags & ~platform::kNtlmNegotiateTargetInfo); }, true, eol},
        {"AV pair longer than the target info", [](Bytes& m) { putU16(m, kExampleTargetInfoAt + 2, 0x0040); },
         false, ""},
        {"AV pair header cut", [](Bytes& m) { putU16(m, 40, 34); }, false, ""},
        {"no MsvAvEOL", [](Bytes& m) { putU16(m, 40, 32); }, true, exampleWithoutEol + eol},
        {"bytes after MsvAvEOL dropped",
         [](Bytes& m) {
             m.insert(m.end(), {0xde, 0xad});
             putU16(m, 40, 38);
         },
         true, kExampleTargetInfo},
        {"timestamp of 4 bytes",
         [](Bytes& m) { putU16(m, kExampleTargetInfoAt + 16, platform::kNtlmAvTimestamp); }, false, ""},
    };
    for (const auto& c : cases) {
        Bytes message = fromHex(kExampleChallenge);
        c.change(message);
        // Shrinking with resize() keeps the old capacity, so a read past a shortened message could
        // go unnoticed in message itself.
        const Bytes exact(message); // heap block of exactly the message's size
        const auto challenge = platform::parseNtlmChallenge(exact.data(), exact.size());
        EXPECT_EQ(challenge.has_value(), c.accepted) << c.name;
        if (challenge && c.accepted) {
            EXPECT_EQ(hex(challenge->targetInfo), c.targetInfo) << c.name;
        }

        platform::NtlmClient client("User", "Domain", "Password", "COMPUTER");
        client.negotiate();
        EXPECT_EQ(client.authenticate(exact.data(), exact.size()).has_value(), c.accepted) << c.name;
    }
    EXPECT_FALSE(platform::parseNtlmChallenge(nullptr, 0));
}

// Every truncation of a valid challenge is refused without reading past its end.
TEST(NtlmChallenge, EveryTruncationRefused) {
    // The target info is flagged and is the last thing in the message, so a cut anywhere takes
    // away a part of it or of the header. Size 0 is included, the full size is not.
    const Bytes message = fromHex(kExampleChallenge);
    for (std::size_t size = 0; size < message.size(); ++size) {
        const Bytes prefix(message.begin(), message.begin() + size);
        EXPECT_FALSE(platform::parseNtlmChallenge(prefix.data(), prefix.size())) << size;
    }
}

TEST(NtlmChallenge, Timestamp) {
    // Two timestamps, of which the second, 9, must be ignored. The first is stored as 08 07 06 05
    // 04 03 02 01, so the expected value also checks the byte order.
    const Bytes message = challengeMessage(
        kServerFlags,
        concat({avPair(7, fileTimeBytes(0x0102030405060708)), avPair(7, fileTimeBytes(9)), avPair(0, {})}));
    const auto challenge = platform::parseNtlmChallenge(message.data(), message.size());
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->timestamp, 0x0102030405060708u); // the first one counts
}

// AV pairs so long that the response no longer fits a 16-bit length give no message at all.
TEST_F(NtlmExchange, ResponseTooLongForItsField) {
    // The target info is 65500 + 4 + 4 = 65508 bytes and fits its own field, but the response adds
    // 16 + 28 + 4 and comes to 65556, above 65535. With 65400 it is 65456 and passes.
    const Bytes pairs = concat({avPair(5, Bytes(65500, 'x')), avPair(0, {})});
    EXPECT_FALSE(answer(challengeMessage(kServerFlags, pairs)));
    const Bytes fitting = concat({avPair(5, Bytes(65400, 'x')), avPair(0, {})});
    EXPECT_TRUE(answer(challengeMessage(kServerFlags, fitting)));
}

// A server that offers OEM only gets the names in the OEM code page (UTF-8 here).
TEST_F(NtlmExchange, OemNamesWhenTheServerHasNoUnicode) {
    const auto message =
        answer(challengeMessage(kServerFlags & ~platform::kNtlmNegotiateUnicode, {}), "J\xc3\xbcrgen");
    ASSERT_TRUE(message);
    const Authenticate type3 = readAuthenticate(*message);
    EXPECT_EQ(type3.user, Bytes({'J', 0xc3, 0xbc, 'r', 'g', 'e', 'n'}));
    EXPECT_EQ(type3.workstation, Bytes({'C', 'O', 'M', 'P', 'U', 'T', 'E', 'R'}));
    EXPECT_EQ(type3.flags & (platform::kNtlmNegotiateUnicode | platform::kNtlmNegotiateOem),
              platform::kNtlmNegotiateOem);
    // An empty target info is answered with MsvAvEOL alone; the key does not depend on the names'
    // encoding on the wire.
    EXPECT_EQ(hex(blob(type3)).substr(56), "00000000"
                                           "00000000");
    platform::NtlmSecretBytes key;
    ASSERT_TRUE(platform::ntowfV2("J\xc3\xbcrgen", "Domain", "Password", key));
    EXPECT_EQ(ntProof(type3),
              serverProof(Bytes(key.begin(), key.end()), fromHex("0123456789abcdef"), blob(type3)));
}

// Like an SSPI context: one negotiate, then one answer; negotiate again starts a new exchange.
TEST(NtlmClient, OneAnswerPerExchange) {
    FakeClock clock;
    const Bytes challenge = fromHex(kExampleChallenge);
    const Bytes broken(challenge.begin(), challenge.begin() + 40);
    platform::NtlmClient client("User", "Domain", "Password", "COMPUTER");
    EXPECT_FALSE(client.authenticate(challenge.data(), challenge.size())) << "before negotiate";
    client.negotiate();
    EXPECT_TRUE(client.authenticate(challenge.data(), challenge.size()));
    EXPECT_FALSE(client.authenticate(challenge.data(), challenge.size())) << "answered already";
    client.negotiate();
    // A refused challenge uses up the exchange just as an answer does; the good one is then
    // refused until negotiate() is called again.
    EXPECT_FALSE(client.authenticate(broken.data(), broken.size()));
    EXPECT_FALSE(client.authenticate(challenge.data(), challenge.size())) << "after a failed answer";
    client.negotiate();
    EXPECT_TRUE(client.authenticate(challenge.data(), challenge.size()));
}

// Each row spoils one of the four texts with invalid UTF-8. Such a client is not ready: it gives
// an empty first message and no answer, even to a good challenge.
TEST(NtlmClient, UnusableIdentity) {
    const struct {
        const char *user, *domain, *password, *workstation;
    } cases[] = {
        {"Us\xff", "Domain", "Password", "COMPUTER"},
        {"User", "Dom\xc3", "Password", "COMPUTER"},
        {"User", "Domain", "\xed\xa0\x80", "COMPUTER"}, // an encoded surrogate
        {"User", "Domain", "Password", "\x80"},
    };
    const Bytes challenge = fromHex(kExampleChallenge);
    for (const auto& c : cases) {
        platform::NtlmClient client(c.user, c.domain, c.password, c.workstation);
        EXPECT_FALSE(client.ready()) << c.user << c.domain << c.workstation;
        EXPECT_TRUE(client.negotiate().empty());
        EXPECT_FALSE(client.authenticate(challenge.data(), challenge.size()));
    }
    EXPECT_TRUE(platform::NtlmClient("", "", "", "").ready()) << "empty texts are usable";
}

TEST(NtlmClient, ClientChallengeIsRandomAndItsFailureFails) {
    FakeClock clock;
    const Bytes challenge = fromHex(kExampleChallenge);
    // Runs an exchange with the client's own challenge source. Digits 32 to 47 of the blob are its
    // bytes 16 to 23, the client challenge. Without an answer the result is an empty text.
    const auto clientChallenge = [&] {
        platform::NtlmClient client("User", "Domain", "Password", "COMPUTER");
        client.negotiate();
        const auto message = client.authenticate(challenge.data(), challenge.size());
        EXPECT_TRUE(message);
        return message ? hex(blob(readAuthenticate(*message))).substr(32, 16) : std::string();
    };
    const std::string first = clientChallenge();
    EXPECT_NE(first, clientChallenge());
    EXPECT_NE(first, std::string(16, '0'));

    platform::NtlmClient client("User", "Domain", "Password", "COMPUTER");
    // When the source reports failure no answer may go out, as the challenge bytes would not be
    // random.
    client.setChallengeSource([](std::uint8_t*, std::size_t) { return false; });
    client.negotiate();
    EXPECT_FALSE(client.authenticate(challenge.data(), challenge.size()));
}

TEST(NtlmClient, LocalWorkstationIsANetbiosName) {
    // NetBIOS names have at most 15 characters, while host names may be longer, dotted or in small
    // letters.
    const std::string name = platform::NtlmClient::localWorkstation();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find('.'), std::string::npos);
    for (const char c : name)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
    EXPECT_TRUE(platform::NtlmClient("User", "Domain", "Password").ready());
}

} // namespace
