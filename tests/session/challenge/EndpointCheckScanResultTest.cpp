// test-label: unit
// The scan result turned into the endpoint check's answer, and its form for the log.
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPWriter.h"
#include "session/challenge/ScanResultAnswer.h"
#include "session/support/ChallengeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds scan results to ScanResultAnswer and compares the strings that come out. Each result in
// the first table is written through a QRTPWriter into a 4096-byte buffer, and the bytes up to
// getLength() are split back into strings, so the table can list the mechanism followed by names
// and values. The other tests cover the limit of the buffer and the log form, which is made from
// the raw result with nothing decoded.
std::vector<std::string> answerOf(const std::string& result) {
    std::vector<uint8_t> buffer(4096);
    QRTPWriter writer(buffer.data(), static_cast<uint32_t>(buffer.size()));
    ScanResultAnswer::write(writer, "Probex", result);
    return challengetest::stringsOf(buffer.data(), static_cast<int>(writer.getLength()));
}

TEST(ScanResultAnswer, SplitsThenDecodes) {
    struct {
        const char* result;
        std::vector<std::string> answer;
    } const cases[] = {
        {"authmech=Probex&do=login&a=1&b=x=y&c", {"Probex", "do", "login", "a", "1", "b", "x=y"}},
        {"AuthMech=Other&do=login", {"Probex", "do", "login"}},
        {"authmechanism=1", {"Probex", "authmechanism", "1"}},
        {"k=a%26b%3Dc", {"Probex", "k", "a&b=c"}},
        {"n%3D1=v%26", {"Probex", "n=1", "v&"}},
        {"k=%41%42+%20", {"Probex", "k", "AB+ "}},
        {"=v&n=&&x&", {"Probex"}},
        {"", {"Probex"}},
        // A decoded NUL would shift every pair after it.
        {"a=x%00y&n%00=1&b=2", {"Probex", "b", "2"}},
    };
    // Pairs are cut at & and at their first = before %XX is decoded, so b=x=y has the value x=y. A
    // pair without a name, a value or an = is left out, and so is authmech in any case.
    for (const auto& test : cases)
        EXPECT_EQ(answerOf(test.result), test.answer) << test.result;
}

TEST(ScanResultAnswer, AnswerMustFitTheBuffer) {
    const std::string result = "authmech=Probex&do=login";
    // sizeof a literal counts its NUL, as the record does: 7 + 3 + 6 = 16 bytes.
    const uint32_t needed = sizeof "Probex" + sizeof "do" + sizeof "login";
    std::vector<uint8_t> buffer(needed);
    QRTPWriter exact(buffer.data(), needed);
    ScanResultAnswer::write(exact, "Probex", result);
    EXPECT_EQ(exact.getLength(), needed);
    // With 15 bytes login no longer fits whole, and write throws instead of cutting the answer
    // short.
    QRTPWriter small(buffer.data(), needed - 1);
    EXPECT_THROW(ScanResultAnswer::write(small, "Probex", result), QRTPBufferException);
}

TEST(ScanResultAnswer, LogFormKeepsNamesOnly) {
    struct {
        const char* result;
        const char* shown;
    } const cases[] = {
        {"authmech=Probex&do=login&a=1&b=x=y&c", "authmech=***&do=***&a=***&b=***&***"},
        {"do=login&", "do=***&"},
        {"=secret&pin%3D=1", "***&pin%3D=***"},
        {"", ""},
    };
    // A piece without a name or an = is hidden whole, since it may be a value itself.
    for (const auto& test : cases)
        EXPECT_EQ(ScanResultAnswer::withoutValues(test.result), test.shown) << test.result;
}

} // namespace
