/*
 * Checks, byte for byte, the datagrams that platform::EventLog sends to the system log. The
 * fixture stands in for that log: report() sends one datagram to its socket and syslog.receive()
 * hands it back. Each report that succeeds is received before the next is sent, so a comparison
 * meets its own datagram. The expected time comes from the fixture's clock, which a test can move.
 */
#include "platform/services/EventLog.h"

#include "fixtures/log/SyslogTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

using EventLogTest = SyslogTest;

TEST_F(EventLogTest, DatagramBytes) {
    platform::EventLog log("Test Source:x");
    ASSERT_TRUE(log.report(1, 1001, {"first", "line\r\nbreak\n"}));
    // Blanks and the colon in the source become underscores, so the tag ends where a reader
    // expects. CR and LF each become one blank, hence two before "break", and the line end at the
    // close is dropped.
    EXPECT_EQ(syslog.receive(), "<11>Nov 14 22:13:20 Test_Source_x[" + pid + "]: [1001] first; line  break");

    clock.advanceSeconds(-10 * 86400); // a one-digit day is padded with a blank
    // Event id 0 puts no "[id] " before the text, so without strings the line ends after the colon
    // and its blank.
    ASSERT_TRUE(log.report(4, 0, {}));
    EXPECT_EQ(syslog.receive(), "<14>Nov  4 22:13:20 Test_Source_x[" + pid + "]: ");
}

TEST_F(EventLogTest, EventTypesMapToSeverities) {
    struct Row {
        int type;
        int priority; // facility user (8) + severity
    };
    const Row rows[] = {{1, 11}, {2, 12}, {4, 14}, {8, 14}, {16, 12}, {0, 14}, {99, 14}};
    platform::EventLog log("src");
    for (const Row& row : rows) {
        EXPECT_EQ(8 + platform::EventLog::severityOf(row.type), row.priority) << row.type;
        ASSERT_TRUE(log.report(row.type, 5, {"x"}));
        EXPECT_EQ(syslog.receive(),
                  "<" + std::to_string(row.priority) + ">Nov 14 22:13:20 src[" + pid + "]: [5] x")
            << row.type;
    }
}

TEST_F(EventLogTest, LongEventIsCutTo8KiB) {
    platform::EventLog log("src");
    ASSERT_TRUE(log.report(4, 0, {std::string(20000, 'y')}));
    const std::string datagram = syslog.receive();
    EXPECT_EQ(datagram.size(), 8192u);
    EXPECT_EQ(datagram.back(), 'y');
}

// A reader that decodes the line must not meet half a character at its end.
TEST_F(EventLogTest, LongEventIsCutBeforeACharacterThatDoesNotFit) {
    platform::EventLog log("src");
    ASSERT_TRUE(log.report(4, 0, {"x"}));
    // Everything before the one-byte text "x"; the header stays this long while source, pid and id
    // do.
    const size_t header = syslog.receive().size() - 1;
    const struct {
        std::string character;
        size_t room; // bytes left for it before 8 KiB
        size_t size; // of the datagram
    } rows[] = {
        {"\xc3\xa9", 1, 8191},         {"\xc3\xa9", 2, 8192},     {"\xe2\x82\xac", 1, 8191},
        {"\xe2\x82\xac", 2, 8190},     {"\xe2\x82\xac", 3, 8192}, {"\xf0\x9f\x98\x80", 3, 8189},
        {"\xf0\x9f\x98\x80", 4, 8192},
    };
    for (const auto& row : rows) {
        // Leaves exactly room bytes for the character. With 2 left, a three-byte one is dropped
        // whole and the datagram ends at 8190; "tail" makes every row too long.
        const std::string before(8192 - header - row.room, 'y');
        ASSERT_TRUE(log.report(4, 0, {before + row.character + "tail"}));
        const std::string datagram = syslog.receive();
        EXPECT_EQ(datagram.size(), row.size) << row.character.size() << " " << row.room;
        EXPECT_EQ(datagram.substr(header, before.size()), before);
        EXPECT_EQ(datagram.substr(header + before.size()), row.size == 8192 ? row.character : "");
    }
}

TEST_F(EventLogTest, NoSystemLogMeansFalseAndNothingElse) {
    platform::EventLog::setSocketPath(syslog.path + ".absent");
    platform::EventLog log("src");
    platform::EventLog::setSocketPath(syslog.path); // later sources only
    EXPECT_FALSE(log.report(1, 1, {"lost"}));
    platform::EventLog later("src");
    EXPECT_TRUE(later.report(1, 1, {"kept"}));
    EXPECT_EQ(syslog.receive(), "<11>Nov 14 22:13:20 src[" + pid + "]: [1] kept");
}

} // namespace
