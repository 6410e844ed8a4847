// test-label: unit
// The administrator's list of commands a client may have run as root, and when a command's answer
// is due.
#include "quillon/execute/HelperExecuteAllowed.h"
#include "quillon/execute/HelperExecute.h"

#include "platform/process/Process.h"

#include "quillon/support/AllowedCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(HelperExecuteAllowed, AStarStandsForOneWholeArgumentAndNothingElseIsLoose) {
    struct Case {
        Words pattern;
        Words arguments;
        bool matches;
    };
    const Case cases[] = {
        {{"/usr/bin/a", "x"}, {"/usr/bin/a", "x"}, true},
        {{"/usr/bin/a", "*"}, {"/usr/bin/a", "any text at all"}, true},
        {{"/usr/bin/a", "*"}, {"/usr/bin/a", ""}, true},
        {{"/usr/bin/a", "*"}, {"/usr/bin/a"}, false},
        {{"/usr/bin/a", "*"}, {"/usr/bin/a", "x", "y"}, false},
        {{"/usr/bin/a", "x*"}, {"/usr/bin/a", "xy"}, false},
        {{"/usr/bin/a", "x"}, {"/usr/bin/a", "X"}, false},
        {{"/usr/bin/a"}, {"/usr/bin/b"}, false},
        {{"*"}, {"/usr/bin/a"}, false},
        {{}, {}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(::testing::PrintToString(item.pattern) + " " + ::testing::PrintToString(item.arguments));
        EXPECT_EQ(helper_execute_matches(item.pattern, item.arguments), item.matches);
    }
}

TEST(HelperExecuteAllowed, TheListIsReadFromHklmAndSplitLikeARequest) {
    allowCommands({"/usr/bin/touch \"/tmp/a b\" *", "", "  /usr/bin/true  "});
    const std::vector<Words> expected = {{"/usr/bin/touch", "/tmp/a b", "*"}, {"/usr/bin/true"}};
    EXPECT_EQ(helper_execute_allowed_commands(), expected);
    std::string why;
    EXPECT_TRUE(helper_execute_allowed(platform::splitCommandLine("/usr/bin/touch \"/tmp/a b\" c"), &why));
    EXPECT_FALSE(helper_execute_allowed(platform::splitCommandLine("/usr/bin/touch /tmp/a b c"), &why));
    EXPECT_EQ(why, "NOT LISTED BY THE ADMINISTRATOR");
}

TEST(HelperExecuteAllowed, AValueOfAnotherTypeListsNothing) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    ASSERT_EQ(platform::regSetStringValue(key, HELPER_EXECUTE_ALLOWED_VALUE, "/usr/bin/true"), 0);
    platform::regCloseKey(key);
    EXPECT_TRUE(helper_execute_allowed_commands().empty());
}

TEST(HelperExecute, AnAnswerIsDueAMarginBeforeTheClientsTimeOutEnds) {
    struct Case {
        uint32_t timeout;
        int64_t due;
    };
    const Case cases[] = {
        {0, 5000},    {1, 5001},      {100, 5075},
        {1000, 5800}, {30000, 34800}, {0xFFFFFFFFu, 5000 + 0xFFFFFFFFll - HELPER_EXECUTE_ANSWER_MARGIN_MS},
    };
    for (const Case& item : cases)
        EXPECT_EQ(helper_execute_deadline(5000, item.timeout), item.due) << item.timeout;
}

} // namespace
