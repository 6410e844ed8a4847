// test-label: peer
// Signed checksum files from an outside signer (openssl and python's hashlib) verified by the
// launcher's own arithmetic and OAEP decoding.
#include "launcher/checksum/SignedChecksumFile.h"

#include "base/text/Base64.h"
#include "fixtures/log/RecordedLogLines.h"
#include "launcher/support/OutsideSigner.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kDigest = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// kDigest in upper-case digits. The log line is expected in lower case, so the case is not carried
// over.
const std::string kDigits = "00112233445566778899AABBCCDDEEFF";

// A refused signature becomes an empty vector, which never equals kDigest, so comparisons fail
// cleanly instead of reading a missing value.
Bytes digestOf(const std::optional<platform::Md5Digest>& digest) {
    return digest ? Bytes(digest->begin(), digest->end()) : Bytes{};
}

// The same signature as a number written with zero bytes in front.
std::string withLeadingZeros(const std::string& signature, size_t zeros) {
    // The vector starts out zeroed, so its first bytes already are the leading zeros and the
    // signature is decoded behind them.
    Bytes bytes(zeros + 1024);
    const int size = base64Decode(signature.c_str(), bytes.data() + zeros, 1024);
    bytes.resize(zeros + static_cast<size_t>(std::max(size, 0)));
    // Base64 turns 3 bytes into 4 characters, so twice the size leaves ample room, and the extra
    // 20 cover very short input.
    std::vector<char> text(2 * bytes.size() + 20);
    base64Encode(bytes.data(), static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()));
    return text.data();
}

// Gives each thread its own byte, sixteen times over: 0x01 for thread 0, 0x11 for thread 1, up to
// 0x31 for thread 3. A mixed-up digest would show at once.
Bytes threadMessage(size_t thread) {
    return Bytes(16, static_cast<uint8_t>(0x10 * thread + 1));
}

constexpr size_t kThreads = 4;

// Every signature the cases use, made in one run of the signer with a key of the test's own.
class SignedChecksumFilePeerTest : public testing::Test {
protected:
    // The names in wanted are only for the tests. The signer gets the bare requests in the same
    // order, so made[i] belongs to wanted[i], and both loops have to keep that order.
    static void SetUpTestSuite() {
        signer = new OutsideSigner(platform::Paths::root(), 1408);
        // 19 bytes that begin with kDigest, for the rule that only the first 16 bytes of a message
        // count.
        Bytes longer = kDigest;
        longer.insert(longer.end(), {1, 2, 3});
        std::vector<std::pair<std::string, std::pair<Bytes, std::string>>> wanted = {
            {"good", {kDigest, "good"}},
            {"wrong-hash", {kDigest, "wrong-hash"}},
            {"no-marker", {kDigest, "no-marker"}},
            {"no-nonzero", {kDigest, "no-nonzero"}},
            {"longer", {longer, "good"}},
            {"15 bytes", {Bytes(kDigest.begin(), kDigest.end() - 1), "good"}},
            {"empty", {{}, "good"}},
        };
        for (size_t t = 0; t < kThreads; ++t)
            wanted.push_back({"thread " + std::to_string(t), {threadMessage(t), "good"}});
        std::vector<std::pair<Bytes, std::string>> requests;
        for (const auto& entry : wanted)
            requests.push_back(entry.second);
        const std::vector<std::string> made = signer->signAll(requests);
        signatures = new std::map<std::string, std::string>();
        for (size_t i = 0; i < wanted.size(); ++i)
            (*signatures)[wanted[i].first] = made[i];
    }
    static void TearDownTestSuite() {
        delete signer;
        delete signatures;
    }

    // at() throws for an unknown name, where operator[] would quietly add an empty signature and
    // let a refusal test pass for the wrong reason.
    static const std::string& signature(const std::string& name) { return signatures->at(name); }

    static OutsideSigner* signer;
    static std::map<std::string, std::string>* signatures;
};

OutsideSigner* SignedChecksumFilePeerTest::signer = nullptr;
std::map<std::string, std::string>* SignedChecksumFilePeerTest::signatures = nullptr;

TEST_F(SignedChecksumFilePeerTest, HandsOutTheSignedDigestAndLogsTheFileDigits) {
    const SignedChecksumFile verifier(signer->publicKey());
    // Created before verify is called, since the line it looks for is written during that call.
    RecordedLogLines log;
    EXPECT_EQ(digestOf(verifier.verify(OutsideSigner::body(signature("good"), kDigits))), kDigest);
    EXPECT_TRUE(log.has(LOG_LEVEL_TRACE, "Checksum 00112233445566778899aabbccddeeff")) << log.all();
    // The digits are only logged: other digits change nothing.
    EXPECT_EQ(digestOf(verifier.verify(OutsideSigner::body(signature("good"), "ffff"))), kDigest);
}

TEST_F(SignedChecksumFilePeerTest, FileEndingAfterTheLineFeedVerifiesAndLogsZeros) {
    const SignedChecksumFile verifier(signer->publicKey());
    RecordedLogLines log;
    EXPECT_EQ(digestOf(verifier.verify(OutsideSigner::body(signature("good"), ""))), kDigest);
    EXPECT_TRUE(log.has(LOG_LEVEL_TRACE, "Checksum " + std::string(32, '0'))) << log.all();
}

TEST_F(SignedChecksumFilePeerTest, ABareLineFeedTakesTheLastSignatureCharacter) {
    const SignedChecksumFile verifier(signer->publicKey());
    // The signature ends one byte before the line feed. Without a carriage return that byte is the
    // last Base64 character, and what is left no longer verifies.
    EXPECT_FALSE(verifier.verify(OutsideSigner::body(signature("good"), kDigits, "\n")));
    // One byte of anything before the bare line feed stands where the carriage return would.
    EXPECT_EQ(digestOf(verifier.verify(OutsideSigner::body(signature("good"), kDigits, "x\n"))), kDigest);
}

TEST_F(SignedChecksumFilePeerTest, LongerMessagesGiveTheirFirst16BytesAndShorterOnesNothing) {
    const SignedChecksumFile verifier(signer->publicKey());
    // verifySignature takes the Base64 text alone, so the layout of the file plays no part here.
    EXPECT_EQ(digestOf(verifier.verifySignature(signature("longer"))), kDigest);
    EXPECT_FALSE(verifier.verifySignature(signature("15 bytes")));
    EXPECT_FALSE(verifier.verifySignature(signature("empty")));
}

TEST_F(SignedChecksumFilePeerTest, RejectsSignaturesThatAreNotOaepUnderTheKey) {
    const SignedChecksumFile verifier(signer->publicKey());
    // The second signer gets a folder of its own, apart from the root folder that the suite's
    // signer uses, so that it has a different key.
    const std::string elsewhere = platform::Paths::root() + "/stranger";
    std::filesystem::create_directories(elsewhere);
    const OutsideSigner stranger(elsewhere, 1408);
    // A signature has to be a number below N, which the cases built with modulusPlus break at N, N
    // + 1 and N + S. The last case puts 848 zero bytes before a 176-byte signature, which makes
    // 1024 bytes, one more than the longest accepted.
    const struct {
        const char* what;
        std::string signature;
    } cases[] = {
        {"hash part differs", signature("wrong-hash")},
        {"no 0x01 after the zeros", signature("no-marker")},
        {"nothing but zeros", signature("no-nonzero")},
        {"another key's signature", stranger.sign(kDigest)},
        {"S equal to N", signer->modulusPlus(Bytes{0})},
        {"S above N", signer->modulusPlus(Bytes{1})},
        // The same value modulo N as the good one: only the bound refuses it.
        {"the good one plus N", signer->modulusPlus(signature("good"))},
        {"zero", "AA=="},
        {"no Base64", "!!!!"},
        {"empty", ""},
        {"the good one in 1024 bytes", withLeadingZeros(signature("good"), 1024 - 176)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(verifier.verifySignature(c.signature)) << c.what;
}

TEST_F(SignedChecksumFilePeerTest, ASignatureOf1023BytesWithLeadingZerosCounts) {
    const SignedChecksumFile verifier(signer->publicKey());
    // 847 zero bytes and the 176 of the signature make 1023. The zeros do not change the number,
    // so it still verifies.
    EXPECT_EQ(digestOf(verifier.verifySignature(withLeadingZeros(signature("good"), 1023 - 176))), kDigest);
}

TEST_F(SignedChecksumFilePeerTest, AKeyThatDoesNotDecodeVerifiesNothing) {
    // Each key has one usable half and one that is not, so either half alone is enough to refuse a
    // good signature. "AQAB" is Base64 for the bytes 1, 0, 1, which is 65537.
    EXPECT_FALSE(
        SignedChecksumFile(ChecksumPublicKey{"not base64!", "AQAB"}).verifySignature(signature("good")));
    EXPECT_FALSE(SignedChecksumFile(ChecksumPublicKey{signer->publicKey().modulus, ""})
                     .verifySignature(signature("good")));
}

TEST_F(SignedChecksumFilePeerTest, TheBuiltInKeyIsTheTreesTestKey) {
    const OutsideSigner tree = OutsideSigner::treeKey();
    // A modulus of 1408 bits is 176 bytes, and Base64 writes these as 59 groups of 4 characters,
    // 236 in all.
    EXPECT_EQ(ChecksumPublicKey::builtIn().modulus.size(), 236u);
    EXPECT_EQ(digestOf(SignedChecksumFile().verifySignature(tree.sign(kDigest))), kDigest);
    // This signature was made with the suite's own key, so the built-in key has to refuse it.
    EXPECT_FALSE(SignedChecksumFile().verifySignature(signature("good")));
}

// Each verification hashes in a context of its own, so verifications on several threads at once
// each get their own digest.
TEST_F(SignedChecksumFilePeerTest, VerificationsOnSeveralThreadsDoNotMeet) {
    std::vector<Bytes> messages;
    // Hides the fixture's map of the same name inside this test. signature() still reads the map.
    std::vector<std::string> signatures;
    for (size_t t = 0; t < kThreads; ++t) {
        messages.push_back(threadMessage(t));
        signatures.push_back(signature("thread " + std::to_string(t)));
    }
    // One verifier is shared by all threads, so verifySignature must not keep any state in it
    // between or during calls.
    const SignedChecksumFile verifier(signer->publicKey());
    // Given its full size before the threads start. Each thread appends only to its own results[t]
    // and the outer vector never moves, so no lock is needed.
    std::vector<std::vector<Bytes>> results(messages.size());
    std::vector<std::thread> threads;
    // t is captured by value because the loop variable moves on while the thread runs. Everything
    // else is captured by reference and has to outlive the threads.
    for (size_t t = 0; t < messages.size(); ++t)
        threads.emplace_back([&, t] {
            // Several rounds make it more likely that the verifications really overlap.
            for (int round = 0; round < 5; ++round)
                results[t].push_back(digestOf(verifier.verifySignature(signatures[t])));
        });
    // Joining comes before the results are read. It is also required because destroying a thread
    // that is still joinable ends the program.
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < messages.size(); ++t)
        EXPECT_EQ(results[t], std::vector<Bytes>(5, messages[t])) << t;
}

} // namespace
