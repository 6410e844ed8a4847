// test-label: unit
#include "fixtures/log/RecordedLogLines.h"
#include "session/build/DnsSuffixText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how dnsSuffixText turns a configured suffix list into the text that is sent. A table of
// inputs and results covers separators, joining and the 256-character limit, and two separate
// tests cover a suffix that is itself too long, where the cut is also logged.
struct SuffixCase {
    std::string configured;
    std::string sent;
};

class DnsSuffixTextCases : public testing::TestWithParam<SuffixCase> {};

TEST_P(DnsSuffixTextCases, IsTrimmedJoinedWithCommasAndCutToWholeSuffixes) {
    EXPECT_EQ(dnsSuffixText(GetParam().configured), GetParam().sent);
}

const std::string k100(100, 'a');
const std::string k200(200, 'b');

// Three suffixes of 100 would take 302 characters with their commas, so the third is dropped whole
// and 201 remain. 200 and 100 would take 301, so the first stays alone. Exactly 256 passes uncut.
INSTANTIATE_TEST_SUITE_P(Texts, DnsSuffixTextCases,
                         testing::Values(SuffixCase{"corp.example", "corp.example"},
                                         SuffixCase{"a.example b.example", "a.example,b.example"},
                                         SuffixCase{" \t\r\na.example,b.example \r\n", "a.example,b.example"},
                                         SuffixCase{k100 + " " + k100 + " " + k100, k100 + "," + k100},
                                         SuffixCase{k200 + " " + k100, k200},
                                         SuffixCase{std::string(256, 'c'), std::string(256, 'c')}));

TEST(DnsSuffixText, ASingleSuffixOverTheLimitIsCutThereAndLogged) {
    RecordedLogLines log;
    EXPECT_EQ(dnsSuffixText(std::string(300, 'd')), std::string(256, 'd'));
    EXPECT_TRUE(log.has(2, "Acquired DNS suffix length more than 256"));
}

// Dropping the second suffix still leaves 300 characters, so the first is cut to 256 as well.
TEST(DnsSuffixText, AFirstSuffixOverTheLimitIsCutAfterTheOthersWereDropped) {
    RecordedLogLines log;
    EXPECT_EQ(dnsSuffixText(std::string(300, 'e') + " f.example"), std::string(256, 'e'));
    EXPECT_TRUE(log.has(2, "Acquired DNS suffix length more than 256"));
}

} // namespace
