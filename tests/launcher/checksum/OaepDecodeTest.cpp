// OAEP decoding and MGF1 against blocks and masks computed by python's hashlib (an outside
// implementation): tests/launcher/data/oaep_block.py with the seed bytes 1 to 20.
#include "launcher/checksum/OaepDecode.h"
#include "launcher/checksum/HexValue.h"
#include "launcher/checksum/Mgf1Sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decodes OAEP blocks, builds MGF1 masks and reads hex digits, and compares the results with fixed
// values. The blocks and masks are kept as hex text, which fromHex turns into bytes with hexValue,
// two digits at a time, so a broken hexValue would upset the other tests as well. decode hands the
// bytes and a label to oaepDecode, which gives the message or no value at all.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(hexValue(hex.substr(i, 2))));
    return bytes;
}

// An empty message is a vector without bytes, while a refused block is no value. Callers have to
// keep the two apart.
std::optional<std::vector<uint8_t>> decode(const std::string& hex, const std::string& label = "") {
    const std::vector<uint8_t> em = fromHex(hex);
    return oaepDecode(em.data(), em.size(), reinterpret_cast<const uint8_t*>(label.data()), label.size());
}

// 64-byte blocks of "hello", and of an empty message.
const std::string kHello =
    "52a204671b7cb94c4e8fcfc3ae832ce9cb2f383c5f54e5735a7f039566c2f83e6322e8fe6edf97e7218d06f577"
    "154486fa8d3003f1785c08f66bc35fbf82ad99";
// With no message the 0x01 marker is the very last byte of the unmasked data. It is masked to f7
// here and to f6 in kNoNonZero, where that byte is 0.
const std::string kEmpty =
    "196f2f4828ac168e405b35a0b8add13967f092205f54e5735a7f039566c2f83e6322e8fe6edf97e7218d06f577"
    "154486fa8d3003f1785c08f66bc237daeec1f7";
const std::string kHelloLabelL =
    "71400e44375fd0178eb1e4f65387bc4ee39ba2db540da6056ede0f8c25dd51236884f5c151b9e0a3218d"
    "06f577154486fa8d3003f1785c08f66bc35fbf82ad99";
// After the 20 bytes of masked seed comes 5e instead of the 5f in kHello, so a single bit of the
// hash part is wrong.
const std::string kWrongHash =
    "a0369482f93956531dce67729ef06f0cc9aff79d5e54e5735a7f039566c2f83e6322e8fe6edf97e7218d06"
    "f577154486fa8d3003f1785c08f66bc35fbf82ad99";
// The masked marker is c0 where kHello has c3. The two differ by 3, which turns 0x01 into 0x02.
const std::string kNoMarker =
    "1adf05f0e89211da78017e9dd319bcc20f20a2795f54e5735a7f039566c2f83e6322e8fe6edf97e7218d06f"
    "577154486fa8d3003f1785c08f66bc05fbf82ad99";
const std::string kNoNonZero =
    "5d031c01dfa2de9a2c7451abbbc54ef7af75be705f54e5735a7f039566c2f83e6322e8fe6edf97e7218d06"
    "f577154486fa8d3003f1785c08f66bc237daeec1f6";

TEST(OaepDecodeTest, DecodesTheMessageAfterTheMarker) {
    EXPECT_EQ(decode(kHello), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(decode(kEmpty), std::vector<uint8_t>{});
    EXPECT_EQ(decode(kHelloLabelL, "L"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

// Changing one byte of the masked seed changes the recovered seed and so the whole mask over the
// data, which is why the hash part no longer matches.
TEST(OaepDecodeTest, RejectsBlocksThatAreNotOaep) {
    const struct {
        const char* what;
        std::string block;
        std::string label;
    } cases[] = {
        {"hash part differs from SHA-1 of the empty label", kWrongHash, ""},
        {"label other than the block's", kHello, "L"},
        {"first non-zero byte is 0x02", kNoMarker, ""},
        {"nothing but zero bytes", kNoNonZero, ""},
        {"one byte changed in the masked seed", "53" + kHello.substr(2), ""},
        {"40 bytes", kHello.substr(0, 80), ""},
        {"no bytes", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decode(c.block, c.label).has_value()) << c.what;
    EXPECT_FALSE(oaepDecode(nullptr, 64, nullptr, 0).has_value());
}

TEST(Mgf1Sha1Test, MatchesHashlibMasks) {
    // The mask is made of 20-byte SHA-1 results with a running counter. 21 bytes take one byte of
    // a second result, and 45 bytes take 20 + 20 + 5.
    const struct {
        std::string seed;
        size_t length;
        std::string mask;
    } cases[] = {
        {"", 0, ""},
        {"", 1, "90"},
        {"seed", 20, "09d8db2214e56d4dec8f9a3099b851a46886fe3f"},
        {"seed", 21, "09d8db2214e56d4dec8f9a3099b851a46886fe3f68"},
        {"abc", 45,
         "a03eb8ac3e6ad809805ec489ce85f2cefe8d00c69595e19565aec43db343f6e8c11e1224a7617f6f8d54d36ca2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mgf1Sha1(reinterpret_cast<const uint8_t*>(c.seed.data()), c.seed.size(), c.length),
                  fromHex(c.mask))
            << c.seed << " " << c.length;
}

TEST(HexValueTest, ReadsDigitsOfEitherCaseAndCountsOthersAsZero) {
    // A character that is no digit still takes up its place: "1g" is 1 * 16 + 0 and "g1" is 0 * 16
    // + 1.
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {{"", 0},   {"0f", 15}, {"Ff", 255},  {"aB", 0xab},
                 {"zz", 0}, {"g1", 1},  {"1g", 0x10}, {"deadBEEF", 0xdeadbeef}};
    for (const auto& c : cases)
        EXPECT_EQ(hexValue(c.text), c.value) << c.text;
}

} // namespace
