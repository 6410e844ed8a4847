// test-label: unit
// "[portN]" placeholders in startup and shutdown commands, and the remote-desktop port that
// follows a changed port.
#include "session/commands/PortPlaceholders.h"

#include "base/log/Logger.h"
#include "fixtures/log/RecordedLogLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Runs replacePortPlaceholders over lists of commands and checks the resulting texts and, where a
// remote-desktop record is passed along, its port. The shared changes turn 8080 into 8081 and 3389
// into 3390. A bracketed port without a change merely loses its brackets.
const std::list<PortChange> kChanges = {{"web", 8080, 8081}, {"desk", 3389, 3390}};

// Wraps a single text as a startup command and passes null for the remote-desktop record, which is
// allowed when no port has to follow.
std::string replaced(const std::string& text, const std::list<PortChange>& changes = kChanges) {
    std::list<CommandEntry> commands = {{text, false}};
    replacePortPlaceholders(commands, true, changes, nullptr);
    return commands.front().text;
}

TEST(PortPlaceholders, Table) {
    // The number is compared as a whole, so 80800 is not taken for 8080. Upper case and a missing
    // closing bracket leave the text alone. The nested case shows that a result is looked at
    // again: one replacement leaves "[port22]", the next gives "22".
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"curl http://127.0.0.2:[port8080]/", "curl http://127.0.0.2:8081/"},
        {"ssh -p [port22] host", "ssh -p 22 host"},
        {"a [port8080] b [port8080]", "a 8081 b 8081"},
        {"mstsc /v:127.0.0.1:[port3389]", "mstsc /v:127.0.0.1:3390"},
        {"[port80800]", "80800"},
        {"[PORT8080]", "[PORT8080]"},
        {"[port8080", "[port8080"},
        {"x [portname] y", "x name y"},
        {"[port[port22]]", "22"},
        {"no placeholder", "no placeholder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(replaced(c.text), c.expected);
    }
}

TEST(PortPlaceholders, TextsOf512BytesOrMoreStayAsTheyAre) {
    const std::string head = "[port8080] [port22] ";
    const std::string fits = head + std::string(511 - head.size(), 'x');
    EXPECT_EQ(replaced(fits), "8081 22 " + std::string(511 - head.size(), 'x'));
    // The limit applies to the text before replacement. The head has 20 characters, so 492 letters
    // make 512; replaced, the text would shrink to 500, yet it stays untouched.
    const std::string tooLong = head + std::string(512 - head.size(), 'x');
    EXPECT_EQ(replaced(tooLong), tooLong);
}

TEST(PortPlaceholders, EveryCommandOfTheListAndItsFlagsStay) {
    std::list<CommandEntry> commands = {{"a [port8080]", true}, {"b [port22]", false}};
    replacePortPlaceholders(commands, false, kChanges, nullptr);
    EXPECT_EQ(commands.front().text, "a 8081");
    EXPECT_TRUE(commands.front().runAsAdmin);
    EXPECT_EQ(commands.back().text, "b 22");
    EXPECT_FALSE(commands.back().runAsAdmin);
}

TEST(PortPlaceholders, RemoteDesktopPortFollowsAReplacedPlaceholder) {
    // Two conditions must meet: the record's port is the old number of a change, and the command
    // contains the placeholder of that same change. The last three rows each miss one of them and
    // expect neither a new port nor a log line.
    struct Case {
        bool startup;
        std::string text;
        uint32_t rdpPort;
        uint32_t expectedPort;
        std::optional<std::string> logged;
    } cases[] = {
        {true, "mstsc [port3389]", 3389, 3390,
         "[Startup command]--Port change found. Updated RDP SSO port before generating config file. From "
         "3389 "
         "to 3390"},
        {false, "mstsc [port3389]", 3389, 3390,
         "[Shutdown command]--Port change found. Updated RDP SSO port before generating config file. From "
         "3389 "
         "to 3390"},
        // No placeholder of the changed port: the port stays.
        {true, "mstsc [port3388]", 3389, 3389, std::nullopt},
        // Another port was replaced, not the remote-desktop one.
        {true, "curl [port8080]", 3389, 3389, std::nullopt},
        {true, "mstsc [port3389]", 4000, 4000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.startup ? " startup" : " shutdown"));
        // A new recorder for each case, so that a line logged in an earlier round cannot spoil the
        // check that nothing was logged.
        RecordedLogLines log;
        RdpSSOInfo rdp;
        rdp.port = c.rdpPort;
        std::list<CommandEntry> commands = {{c.text, false}};
        replacePortPlaceholders(commands, c.startup, kChanges, &rdp);
        EXPECT_EQ(rdp.port, c.expectedPort);
        if (c.logged)
            EXPECT_TRUE(log.has(LOG_LEVEL_INFO, *c.logged)) << log.all();
        else
            EXPECT_EQ(log.all().find("Port change found"), std::string::npos);
    }
}

TEST(PortPlaceholders, WithoutChangesOnlyTheBracketsGo) {
    // The empty braces stand for an empty list of changes and override the default argument.
    EXPECT_EQ(replaced("curl http://h:[port8080]/", {}), "curl http://h:8080/");
}

} // namespace
