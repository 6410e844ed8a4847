// What a second copy says of a link the running copy did not take, from the code alone.
#include "app/startup/HandOffText.h"
#include "base/ezo/CEzoResourceLoader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class HandOffText : public testing::Test {
protected:
    static void SetUpTestSuite() { CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false); }
};

TEST_F(HandOffText, SaysWhatTheCodeAloneTellsWithoutFiguresItDoesNotHave) {
    const struct {
        int result;
        std::string said;
    } rows[] = {
        {5030190, "5030190 Too many resources in the configuration (the running instance shows the details)"},
        {5030210,
         "5030210 Document from the Access Point too large (the running instance shows the details)"},
        {666, "the running instance ended before it loaded it"},
        {5040012, "the running instance ended before it loaded it"},
        {5040010, "5040010 Could not communicate with application"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(handOffRefusalText(row.result), row.said) << row.result;
}

} // namespace
