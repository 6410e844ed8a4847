// test-label: unit
#include "quillon/console/HelperTelnetCommand.h"
#include "base/log/Logger.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/console/HelperLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Passes console command lines straight to helper_telnet_execute, with no socket between, and
// compares the whole answer text. Single answers are rows of one table, while settings that last
// from one command to the next are checked by chains of commands within a test. The fixture sets
// the counters up before each test and ends them after it, and the tests that dump counters rely
// on starting with none.
struct CommandCase {
    const char* command;
    bool root;
    const char* answer;
};

class HelperTelnetCommand : public ::testing::Test {
protected:
    void SetUp() override { helper_counter_init(); }
    void TearDown() override { helper_counter_fini(); }
    // Runs as root unless told otherwise and drops the quit flag, so the test for quit and bye
    // calls helper_telnet_execute itself.
    static std::string run(const std::string& command, bool root = true) {
        bool quit = false;
        return helper_telnet_execute(command, root, &quit);
    }
};

TEST_F(HelperTelnetCommand, AnswersAsTheTableSays) {
    const std::vector<CommandCase> cases = {
        {"set loglevel 0", true, ">>invalid log level, should be within 1 and 5"},
        {"set loglevel 6", true, ">>invalid log level, should be within 1 and 5"},
        {"set loglevel 3", true, ""},
        {"set loglevel 3", false, ">>permission denied"},
        {"set logfile /tmp/x.txt", false, ">>permission denied"},
        {"set log off", false, ">>permission denied"},
        {"set log maybe", true, ">>invalid set log value"},
        {"set colour 3", true, ">>unknown set option"},
        {"set loglevel", true, ">>invalid set command"},
        {"set logfile \"/tmp/a b.txt\"", true, ">>invalid set command"},
        {"get colour", true, ">>unknown get option"},
        {"get", true, ">>invalid get command"},
        {"get counters now", true, ">>invalid get command"},
        {"GET COUNTERS", true, ">>unknown verb"},
        {"get counters", false, ">>no counters are available"},
        {"hello", true, ">>unknown verb"},
    };
    for (const CommandCase& item : cases) {
        SCOPED_TRACE(item.command);
        EXPECT_EQ(run(item.command, item.root), item.answer);
    }
}

TEST_F(HelperTelnetCommand, HelpTextIsExact) {
    const std::string help = run("help");
    EXPECT_EQ(help, run("?"));
    // The 39 characters are 37 of text plus the CR and LF.
    EXPECT_EQ(help.substr(0, 39), "?                           show help\r\n");
    EXPECT_NE(help.find("set logfile  <fullpath>     set log file, quote path please if with space in\r\n"),
              std::string::npos);
    // The leading line break proves that this is a whole line, and the comparison proves that
    // nothing follows it, not even a line break.
    const std::string last = "\r\nquit                        terminates the connection";
    // Stops here if the help is too short, since the unsigned subtraction below would wrap round.
    ASSERT_GT(help.size(), last.size());
    EXPECT_EQ(help.substr(help.size() - last.size()), last);
    // Ten line feeds and none at the end make eleven lines.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 10);
}

TEST_F(HelperTelnetCommand, SetLogChangesTheStoredAndTheLoggersLevel) {
    EXPECT_EQ(run("set loglevel 4"), "");
    EXPECT_EQ(run("get loglevel"), "4");
    EXPECT_EQ(run("get logstatus"), "on");
    EXPECT_EQ(run("set log off"), "");
    EXPECT_EQ(run("get loglevel"), "0");
    EXPECT_EQ(run("get logstatus"), "off");
    // Turning the log on again gives level 1, not the 4 that was set before it went off.
    EXPECT_EQ(run("set log on"), "");
    EXPECT_EQ(run("get loglevel"), "1");
}

TEST_F(HelperTelnetCommand, QuotedLogFileIsStoredWithoutQuotes) {
    const std::string path = std::string(std::getenv("AMBREL_ROOT")) + "/quillon-log.txt";
    EXPECT_EQ(run("get logfile"), ">>none");
    EXPECT_EQ(run("set logfile \"" + path + "\""), "");
    EXPECT_EQ(run("get logfile"), path);
    // Held to the end of the test, so both direct calls on the shared logger are made under its
    // mutex.
    ScopedLock guard(Logger::getMutex());
    EXPECT_NE(Logger::getInstance()->getModule("file"), nullptr);
    // The logger outlives this test, so the entry is set back to null.
    Logger::getInstance()->addModule("file", nullptr);
}

TEST_F(HelperTelnetCommand, CountersAreDumpedInNameOrder) {
    // Added out of name order and with one name twice, so the dump has to sort and to sum.
    helper_counter_add("client.timeout");
    helper_counter_add("client.buffer.big");
    helper_counter_add("client.timeout");
    EXPECT_EQ(run("get counters"), "client.buffer.big: 1\r\nclient.timeout: 2\r\n");
}

TEST_F(HelperTelnetCommand, QuitAndByeEndTheConnection) {
    for (const char* word : {"quit", "bye"}) {
        // Reset for each word, so a true value can only come from that word. Neither word needs
        // root.
        bool quit = false;
        EXPECT_EQ(helper_telnet_execute(word, false, &quit), "");
        EXPECT_TRUE(quit);
    }
}

} // namespace
