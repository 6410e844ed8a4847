// test-label: peer
// Known answers from an independent model of the method in python3 (smx_model.py beside this file).
#include "app/smx/CSmxClientAPI.h"

#include "app/smx/SmxConstants.h"
#include "fixtures/SourceTree.h"
#include "fixtures/process/ProgramOutput.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the C++ calculation against a separate python3 model, run as a child process whose output
// is split into lines. One test compares the challenge code, start position, matrix and hash for
// fixed logins; the other compares the decimal text of 128-byte numbers. The helper below puts the
// interpreter and the script path before the caller's arguments, and the order of the printed
// lines ties each result to its C++ counterpart.
std::vector<std::string> modelLines(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"python3", sourcetree::folder() + "/tests/app/smx/smx_model.py"});
    std::istringstream output(programOutput(arguments));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    return lines;
}

struct ModelCase {
    std::string loginId;
    std::string seed;
    unsigned short tables;
    std::string caseFlag;
    std::string password;
};

TEST(CSmxClientAPIModelTest, CodeStartMatrixAndHashEqualThePythonModel) {
    const std::vector<ModelCase> cases = {{"alice", "0123456789", 4, "0", "abcD"},
                                          {"alice", "0123456789", 4, "1", "abcD"},
                                          {"bob@example.com", "9999999999", 3, "0", "x"},
                                          {"Z", "0000000000", 3, "1", "Secret!#"},
                                          {"user.name", "4242424242", 4, "0", std::string(64, 'q')}};
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.loginId + " " + c.seed + " " + c.caseFlag);
        // The suffix and the separator come from the C++ constants, so both sides work with the
        // same two texts and the comparison covers the method built on them.
        const std::vector<std::string> model =
            modelLines({smx::kSeedSuffix, smx::kHashSeparator, c.loginId, c.seed, std::to_string(c.tables),
                        c.caseFlag, c.password});
        // An ASSERT, because the four lines are indexed below: code, start position, matrix, hash.
        ASSERT_EQ(model.size(), 4u);
        const std::string code =
            CSmxClientAPI::makeChallengeCode(c.loginId.c_str(), c.seed.c_str(), c.caseFlag.c_str());
        EXPECT_EQ(code, model[0]);
        EXPECT_EQ(std::to_string(CSmxClientAPI::startPosition(code)), model[1]);
        CSmxClientAPI api;
        char matrix[65], hash[65];
        // The result counts the terminator: four tables give 4 * 16 + 1 = 65, three give 49.
        ASSERT_EQ(api.genMatrix(c.loginId.c_str(), c.seed.c_str(), c.tables, c.caseFlag.c_str(), matrix,
                                sizeof matrix),
                  static_cast<int>(c.tables * 16 + 1));
        EXPECT_EQ(std::string(matrix), model[2]);
        // Builds on what genMatrix left in this same object, so the two calls cannot change
        // places. The length is 65 for each password, from one character to 64.
        ASSERT_EQ(api.getHash(c.password.c_str(), hash, sizeof hash), 65);
        EXPECT_EQ(std::string(hash), model[3]);
    }
}

TEST(CSmxClientAPIModelTest, DecimalTextEqualsPythonsForRandomNumbers) {
    // With a fixed seed the standard's generator yields the same sequence in every run, so a
    // failure can be repeated.
    std::mt19937 random(1024);
    std::vector<std::vector<std::uint8_t>> numbers;
    for (int i = 0; i < 24; ++i) {
        std::vector<std::uint8_t> bytes(128);
        for (std::uint8_t& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        numbers.push_back(bytes);
    }
    numbers[0][0] = 0xff; // 309 digits: the first is dropped
    // Below 2^1016, about 7.0e305, so at most 306 digits and at least two zeros of padding.
    numbers[1][0] = 0x00; // fewer than 308 digits: padded
    // The two ends of the range: zero, and 2^1024 - 1.
    numbers[2].assign(128, 0x00);
    numbers[3].assign(128, 0xff);
    std::vector<std::string> arguments = {"dec"};
    for (const std::vector<std::uint8_t>& bytes : numbers) {
        // Two digits for each byte and the terminator: 257 characters for 128 bytes.
        std::vector<char> hex(2 * bytes.size() + 1);
        ASSERT_TRUE(CSmxClientAPI::toHex(bytes.data(), bytes.size(), hex.data(), hex.size()));
        arguments.push_back(hex.data());
    }
    // One python process converts all 24 numbers and prints a line for each, in argument order.
    const std::vector<std::string> model = modelLines(arguments);
    ASSERT_EQ(model.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(CSmxClientAPI::toDecimalText(numbers[i].data(), numbers[i].size()), model[i]) << i;
}

} // namespace
