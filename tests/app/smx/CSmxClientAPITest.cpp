// test-label: unit
#include "app/smx/CSmxClientAPI.h"

#include "app/smx/SmxResult.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests the matrix and hash calls from the outside, and the static helpers beneath them with small
// values worked out by hand. A successful call returns its text's length with the terminator, a
// refused one an error code, so one number tells the outcome. getHash depends on an earlier
// genMatrix on the same object, and the hash tests therefore make a valid matrix first. Input
// checks run as tables with a named row for each case.
constexpr const char* kSeed = "0123456789";

struct MatrixCase {
    const char* name;
    const char* loginId;
    const char* seed;
    unsigned short tables;
    const char* caseFlag;
    int expected;
};

class GenMatrixCases : public testing::TestWithParam<MatrixCase> {};

TEST_P(GenMatrixCases, ChecksItsInputInOrder) {
    const MatrixCase& c = GetParam();
    CSmxClientAPI api;
    // Room for the largest matrix, 64 characters and the terminator, so the buffer size does not
    // decide any row.
    char out[65] = {};
    EXPECT_EQ(api.genMatrix(c.loginId, c.seed, c.tables, c.caseFlag, out, sizeof out), c.expected);
}

// In the row LoginIdCheckedFirst the login id, seed, table count and case flag are all wrong, and
// the login id's code comes back. That fixes which check reports first.
INSTANTIATE_TEST_SUITE_P(
    CSmxClientAPITest, GenMatrixCases,
    testing::Values(MatrixCase{"FourTables", "alice", kSeed, 4, "0", 65},
                    MatrixCase{"ThreeTables", "alice", kSeed, 3, "1", 49},
                    MatrixCase{"NineDigitSeed", "alice", "012345678", 4, "0", smx::kInvalidSeed},
                    MatrixCase{"SeedWithALetter", "alice", "01234a6789", 4, "0", smx::kInvalidSeed},
                    MatrixCase{"FiveTables", "alice", kSeed, 5, "0", smx::kInvalidTables},
                    MatrixCase{"CaseFlagTwo", "alice", kSeed, 4, "2", smx::kInvalidCaseFlag},
                    MatrixCase{"EmptyLoginId", "", kSeed, 4, "0", smx::kInvalidLoginId},
                    MatrixCase{"LoginIdWithABlank", "a b", kSeed, 4, "0", smx::kInvalidLoginId},
                    MatrixCase{"LoginIdCheckedFirst", "a b", "1", 9, "9", smx::kInvalidLoginId},
                    MatrixCase{"LoginIdOfPunctuation", "\"`!#$%&'()=~|{+*}<>?_-^\\@[;:],./", kSeed, 3, "0",
                               49}),
    [](const testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

TEST(CSmxClientAPITest, MatrixThatDoesNotFitWithItsTerminatorIsNotCopied) {
    CSmxClientAPI api;
    char out[65];
    // Filled with a marker, so that even a partly copied matrix would show.
    std::fill(std::begin(out), std::end(out), 'x');
    // Four tables need 65 bytes; with 64 the call must leave the buffer as it was.
    EXPECT_EQ(api.genMatrix("alice", kSeed, 4, "0", out, 64), smx::kMatrixBufferTooSmall);
    EXPECT_EQ(std::string(out, 64), std::string(64, 'x'));
    // The exact fit: 48 characters and the terminator.
    EXPECT_EQ(api.genMatrix("alice", kSeed, 3, "0", out, 49), 49);
    EXPECT_EQ(std::strlen(out), 48u);
}

TEST(CSmxClientAPITest, HashNeedsAMatrixFirst) {
    CSmxClientAPI api;
    char out[65] = {};
    // The password and the room are fine, so the missing matrix is what gets reported.
    EXPECT_EQ(api.getHash("1234", out, sizeof out), smx::kNoChallengeCode);
}

struct PasswordCase {
    const char* name;
    std::string password;
    int expected;
};

class GetHashCases : public testing::TestWithParam<PasswordCase> {};

TEST_P(GetHashCases, ChecksThePassword) {
    CSmxClientAPI api;
    char matrix[65];
    // With a matrix in place, the result of getHash depends on the password alone.
    ASSERT_EQ(api.genMatrix("alice", kSeed, 4, "0", matrix, sizeof matrix), 65);
    char out[65] = {};
    EXPECT_EQ(api.getHash(GetParam().password.c_str(), out, sizeof out), GetParam().expected);
}

// The limit lies between 64 and 65 characters. The accepted password returns 65 because that is
// the hash's length with its terminator, not the password's.
INSTANTIATE_TEST_SUITE_P(
    CSmxClientAPITest, GetHashCases,
    testing::Values(PasswordCase{"SixtyFourCharacters", std::string(64, '7'), 65},
                    PasswordCase{"SixtyFiveCharacters", std::string(65, '7'), smx::kInvalidPassword},
                    PasswordCase{"AtSign", "12@4", smx::kInvalidPassword},
                    PasswordCase{"Dot", "12.4", smx::kInvalidPassword},
                    PasswordCase{"BackQuote", "12`4", smx::kInvalidPassword},
                    PasswordCase{"Empty", "", smx::kInvalidPassword}),
    [](const testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

TEST(CSmxClientAPITest, HashThatDoesNotFitIsRefused) {
    CSmxClientAPI api;
    char matrix[65];
    ASSERT_EQ(api.genMatrix("alice", kSeed, 4, "0", matrix, sizeof matrix), 65);
    char out[65] = {};
    EXPECT_EQ(api.getHash("1234", out, 64), smx::kHashBufferTooSmall);
    // Still the zero it was initialised with: nothing was written.
    EXPECT_EQ(out[0], '\0');
}

TEST(CSmxClientAPITest, CaseFlagDecidesWhetherThePasswordKeepsItsCase) {
    for (const char* flag : {"0", "1"}) {
        SCOPED_TRACE(flag);
        CSmxClientAPI api;
        char matrix[65];
        ASSERT_EQ(api.genMatrix("alice", kSeed, 4, flag, matrix, sizeof matrix), 65);
        const std::string code = CSmxClientAPI::makeChallengeCode("alice", kSeed, flag);
        const bool sensitive = std::string(flag) == "1";
        // The last digit of the code carries the flag in its parity: odd for flag 1, even for flag
        // 0.
        EXPECT_EQ((code.back() - '0') % 2 == 1, sensitive);
        char lower[65], upper[65];
        // Two hashes from one matrix: getHash does not use up what genMatrix prepared.
        ASSERT_EQ(api.getHash("abc", lower, sizeof lower), 65);
        ASSERT_EQ(api.getHash("ABC", upper, sizeof upper), 65);
        // With flag 0 abc and ABC hash alike; with flag 1 they must differ.
        EXPECT_EQ(std::string(lower) == std::string(upper), !sensitive);
    }
}

TEST(CSmxClientAPITest, MatrixStartsAtTheStartDigitOfTheCode) {
    CSmxClientAPI api;
    char matrix[49];
    ASSERT_EQ(api.genMatrix("bob", "9876543210", 3, "1", matrix, sizeof matrix), 49);
    const std::string code = CSmxClientAPI::makeChallengeCode("bob", "9876543210", "1");
    ASSERT_EQ(code.size(), 256u);
    // The start position is an index into the 256 digits of the code, and the first table begins
    // with the digit found there.
    EXPECT_EQ(matrix[0], code[CSmxClientAPI::startPosition(code)]);
}

TEST(CSmxClientAPITest, MarkCodeTakesTheRarestDigitsWithTiesToTheLower) {
    // 0 and 2 and 4 appear twice, 6 and 8 never: 6 is the rarest even digit; 1 never, 3 never: 1.
    std::string code(256, '5');
    // Replaces six characters with six, so the length stays 256 and 250 fives remain.
    code.replace(0, 6, "002244");
    std::string even = code, odd = code;
    // Both flags put the rarest even digit at index 128. The flag decides the last index: the
    // rarest even digit for 0, the rarest odd one for 1.
    CSmxClientAPI::markCode(even, "0");
    CSmxClientAPI::markCode(odd, "1");
    EXPECT_EQ(even[128], '6');
    EXPECT_EQ(even[255], '6');
    EXPECT_EQ(odd[128], '6');
    EXPECT_EQ(odd[255], '1');
}

TEST(CSmxClientAPITest, RotationCarriesTheTopBitToTheEnd) {
    CSmxClientAPI::Digest value{};
    // Byte 0 shifts to 0x00 and takes the top bit of 0x81, giving 0x01. Byte 1 shifts to 0x02 and
    // takes a zero from byte 2. The top bit of byte 0 wraps round to byte 31.
    value[0] = 0x80;
    value[1] = 0x81;
    CSmxClientAPI::rotateBitsLeft(value);
    EXPECT_EQ(value[0], 0x01);
    EXPECT_EQ(value[1], 0x02);
    EXPECT_EQ(value[31], 0x01);
}

TEST(CSmxClientAPITest, HexIsUpperCaseAndChecksItsRoom) {
    const std::uint8_t bytes[] = {0x00, 0xab, 0x7f};
    char out[7];
    // Three bytes need six digits and a terminator, so six places are refused and seven suffice.
    EXPECT_FALSE(CSmxClientAPI::toHex(bytes, 3, out, 6));
    ASSERT_TRUE(CSmxClientAPI::toHex(bytes, 3, out, 7));
    EXPECT_STREQ(out, "00AB7F");
}

TEST(CSmxClientAPITest, ChecksOfTheShortFields) {
    // Ten digits pass even when all are zero; an eleventh is refused.
    EXPECT_TRUE(CSmxClientAPI::IsValidMxno("0000000000"));
    EXPECT_FALSE(CSmxClientAPI::IsValidMxno("00000000000"));
    EXPECT_FALSE(CSmxClientAPI::IsNumber(""));
    // The matrix knows three or four tables, so 3 is accepted and 2 is not.
    EXPECT_TRUE(CSmxClientAPI::IsValidConf(3));
    EXPECT_FALSE(CSmxClientAPI::IsValidConf(2));
    EXPECT_FALSE(CSmxClientAPI::IsValidCheck("01"));
    // One digit short of the 256 a code has.
    EXPECT_FALSE(CSmxClientAPI::IsValidChallengeCode(std::string(255, '1').c_str()));
    // The longest login id accepted is 256 characters; the next line goes one beyond.
    EXPECT_TRUE(CSmxClientAPI::IsValidLoginId(std::string(256, 'a').c_str()));
    EXPECT_FALSE(CSmxClientAPI::IsValidLoginId(std::string(257, 'a').c_str()));
}

} // namespace
