// test-label: unit
// The administrator's list of commands a client may have run as root, and when a command's answer
// is due.
#include "quillon/execute/HelperExecuteAllowed.h"
#include "quillon/execute/HelperExecute.h"

#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "quillon/util/QuillonSettings.h"

#include "quillon/support/AllowedCommands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// A pattern matches word by word: the counts must be equal, and each word must be identical,
// including case, unless the pattern's word is exactly "*".
TEST(HelperExecuteAllowed, AStarStandsForOneWholeArgumentAndNothingElseIsLoose) {
    struct Case {
        Words pattern;
        Words arguments;
        bool matches;
    };
    // The less obvious rows: "*" accepts an empty argument but not a missing one, "x*" is plain
    // text, a "*" in the program's place matches nothing, and an empty pattern does not match even
    // an empty command.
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
    // Three entries give two patterns: the empty one is dropped, the spaces around the last are
    // stripped, and the quotes keep "/tmp/a b" as one word.
    allowCommands({"/usr/bin/touch \"/tmp/a b\" *", "", "  /usr/bin/true  "});
    const std::vector<Words> expected = {{"/usr/bin/touch", "/tmp/a b", "*"}, {"/usr/bin/true"}};
    EXPECT_EQ(helper_execute_allowed_commands(), expected);
    std::string why;
    EXPECT_TRUE(helper_execute_allowed(platform::splitCommandLine("/usr/bin/touch \"/tmp/a b\" c"), &why));
    // Without quotes the line splits into four words, touch, /tmp/a, b and c, while the pattern
    // has three.
    EXPECT_FALSE(helper_execute_allowed(platform::splitCommandLine("/usr/bin/touch /tmp/a b c"), &why));
    EXPECT_EQ(why, "NOT LISTED BY THE ADMINISTRATOR");
}

// As the administrator installs the programs, a member's update works: the installed client's own
// "-postupgrade3" needs no entry, but only in the form it asks for and only while that program and
// its folder are root's alone (whoever could write them would have root run his program).
TEST(HelperExecuteAllowed, TheInstalledClientsOwnUpdateNeedsNoEntryWhileItIsRootsAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the client program must be root's";
    // With an empty list, only the rule for the client's own update can allow anything.
    allowCommands({});
    const std::string folder = platform::Paths::root() + "/machine/bin";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string client = folder + "/ambrel";
    std::ofstream(client) << "program";
    ASSERT_EQ(chmod(client.c_str(), 0755), 0);
    ASSERT_EQ(symlink(client.c_str(), (folder + "/link").c_str()), 0);
    quillon_settings().clientProgram = client;
    // Five words: the program, the option, the program again as the target, the new file and its
    // signature. The test never creates the last two, so permission depends on the words and on
    // the program, not on those files.
    const std::string update = client + " -postupgrade3 " + client + " /run/user/1/new /run/user/1/new.sig";
    // Each row changes one thing against the first, either in the command line or through arrange,
    // which alters the setting, a mode or the owner just before the check.
    const struct {
        const char* what;
        std::string line;
        std::function<void()> arrange;
        bool allowed;
    } cases[] = {
        {"as the program asks", update, [] {}, true},
        {"a fourth argument", update + " x", [] {}, false},
        {"no signature", client + " -postupgrade3 " + client + " /run/user/1/new", [] {}, false},
        {"another target", client + " -postupgrade3 /usr/bin/passwd a b", [] {}, false},
        {"another option", client + " -postupgrade " + client + " a b", [] {}, false},
        {"through a link", folder + "/link -postupgrade3 " + folder + "/link a b", [] {}, false},
        {"another client program", update, [] { quillon_settings().clientProgram = "/usr/bin/true"; }, false},
        {"a program others may write", update, [&] { chmod(client.c_str(), 0775); }, false},
        {"a folder others may write", update, [&] { chmod(folder.c_str(), 0777); }, false},
        {"a program of another user", update, [&] { ASSERT_EQ(chown(client.c_str(), 65534, 0), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        std::string why;
        EXPECT_EQ(helper_execute_allowed(platform::splitCommandLine(c.line), &why), c.allowed) << why;
        // Undoes whatever arrange did, so the next row starts again from the state in which the
        // update is allowed and can fail only for its own reason.
        quillon_settings().clientProgram = client;
        ASSERT_EQ(chmod(client.c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(client.c_str(), 0, 0), 0);
    }
    // The settings are shared by the whole program, so the client path must not stay behind for
    // other tests.
    quillon_settings_reset();
}

TEST(HelperExecuteAllowed, AValueOfAnotherTypeListsNothing) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    // Stored as a single string instead of a list. The text is a valid command, so reading it
    // regardless of type would wrongly list it.
    ASSERT_EQ(platform::regSetStringValue(key, HELPER_EXECUTE_ALLOWED_VALUE, "/usr/bin/true"), 0);
    platform::regCloseKey(key);
    EXPECT_TRUE(helper_execute_allowed_commands().empty());
}

TEST(HelperExecute, AnAnswerIsDueAMarginBeforeTheClientsTimeOutEnds) {
    struct Case {
        uint32_t timeout;
        int64_t due;
    };
    // Counted from 5000: 30000 and 1000 each lose 200 milliseconds, 100 loses only 25, and 1 and 0
    // lose nothing, so a short time-out is not eaten up by the margin. The last row passes the
    // 32-bit range and shows that the sum is made in 64 bits.
    const Case cases[] = {
        {0, 5000},    {1, 5001},      {100, 5075},
        {1000, 5800}, {30000, 34800}, {0xFFFFFFFFu, 5000 + 0xFFFFFFFFll - HELPER_EXECUTE_ANSWER_MARGIN_MS},
    };
    for (const Case& item : cases)
        EXPECT_EQ(helper_execute_deadline(5000, item.timeout), item.due) << item.timeout;
}

} // namespace
