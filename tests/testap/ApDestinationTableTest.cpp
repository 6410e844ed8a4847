#include "testap/relay/ApDestinationTable.h"
#include "fixtures/SourceTree.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "testap/relay/ApConnectRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

using namespace testap;

namespace {

// A text that does not parse is reported together with that text, but the test carries on, since
// EXPECT_TRUE does not leave the function.
uint32_t address(const char* text) {
    uint32_t out = 0;
    EXPECT_TRUE(platform::parseIpv4(text, out)) << text;
    return out;
}

// The target's port is kept in network byte order and is turned back here, so expected values can
// be written as ordinary port numbers.
std::string targetText(const std::optional<platform::Ipv4Endpoint>& target) {
    if (!target)
        return "none";
    return platform::ipv4Text(target->address) + ":" +
           std::to_string(platform::portFromNetwork(target->port));
}

// Only the target's port is converted to network byte order; the entry's own port stays an
// ordinary number, as the check of entries[0].port against 80 shows.
ApDestination destination(uint8_t protocol, const std::string& host, uint16_t port, const char* target,
                          uint16_t targetPort) {
    return {protocol, host, port, {address(target), platform::portToNetwork(targetPort)}};
}

// The error of addLines, "" when it took the text.
std::string errorOf(ApDestinationTable& table, const std::string& text) {
    // Only std::runtime_error becomes text. An exception of another type passes through and fails
    // the test that called.
    try {
        table.addLines(text);
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(ApDestinationTable, ReadsEntriesCommentsAndAllowLines) {
    ApDestinationTable table;
    ASSERT_EQ(errorOf(table, "# relayed flows\n"
                             "\n"
                             "tcp web.example 80 127.0.0.1:8080   # the web server\n"
                             "\tudp  10.1.2.3\t53 127.0.0.2:5353\r\n"
                             "tcp lab.test 22 10.200.1.2:22\n"
                             "allow 10.200.0.0/16\n"),
              "");
    const std::vector<ApDestination> entries = table.entries();
    // Comment, blank and allow lines make no entries, which leaves three, in the order of the
    // text.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].protocol, ApConnectRequest::kTcp);
    EXPECT_EQ(entries[0].host, "web.example");
    EXPECT_EQ(entries[0].port, 80);
    EXPECT_EQ(targetText(entries[0].target), "127.0.0.1:8080");
    EXPECT_EQ(entries[1].protocol, ApConnectRequest::kUdp);
    EXPECT_EQ(entries[1].host, "10.1.2.3");
    EXPECT_EQ(targetText(entries[1].target), "127.0.0.2:5353");
    EXPECT_EQ(targetText(entries[2].target), "10.200.1.2:22");
}

TEST(ApDestinationTable, RefusesABadLineByItsNumberAndKeepsWhatItHad) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"tcp a 80", "line 1: expected: tcp|udp HOST PORT"},
        {"tcp a 80 127.0.0.1:1 extra", "line 1: expected"},
        {"\n# c\nsctp a 80 127.0.0.1:1", "line 3: protocol \"sctp\" is neither tcp nor udp"},
        {"TCP a 80 127.0.0.1:1", "line 1: protocol \"TCP\""},
        {"tcp a 0 127.0.0.1:1", "line 1: bad port \"0\""},
        {"tcp a 65536 127.0.0.1:1", "line 1: bad port \"65536\""},
        {"tcp a 8x 127.0.0.1:1", "line 1: bad port \"8x\""},
        {"tcp a 80 127.0.0.1", "line 1: bad target \"127.0.0.1\""},
        {"tcp a 80 127.0.0.1:0", "line 1: bad target"},
        {"tcp a 80 localhost:80", "line 1: bad target"},
        {"tcp a/b 80 127.0.0.1:1", "line 1: \"a/b\" is not a host name or address"},
        {"tcp .a 80 127.0.0.1:1", "line 1: \".a\" is not a host name"},
        {"tcp a 80 8.8.8.8:53", "line 1: target 8.8.8.8 is neither loopback nor in an allowed test network"},
        {"tcp a 80 10.9.9.9:53\nallow 10.200.0.0/16", "line 1: target 10.9.9.9"},
        {"tcp a 80 127.0.0.1:1\ntcp A 80 127.0.0.1:2", "line 2: \"A\" port 80 is there already"},
        {"allow", "line 1: expected: allow ADDRESS[/PREFIX]"},
        {"allow 10.0.0.0/33", "line 1: bad prefix length \"33\""},
        {"allow ten/8", "line 1: \"ten/8\" is not ADDRESS[/PREFIX]"},
        {"allow 8.8.8.0/24", "line 1: 8.8.8.0/24 is not inside a loopback, private or test range"},
        {"allow 0.0.0.0/0", "line 1: 0.0.0.0/0 is not inside"},
        {"allow 10.0.0.0/7", "line 1: 10.0.0.0/7 is not inside"},
        {"allow 172.32.0.1", "line 1: 172.32.0.1/32 is not inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ApDestinationTable table;
        // One good entry goes in first, so the count of 1 below shows both that it survives and
        // that nothing was added. In the duplicate case even the valid first line of the refused
        // text must be dropped.
        ASSERT_EQ(errorOf(table, "tcp kept.example 80 127.0.0.1:8080"), "");
        const std::string error = errorOf(table, c.text);
        // The expected text is only the start of the message, so the wording after it may change
        // without breaking the case.
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
        EXPECT_EQ(table.entries().size(), 1u);
        // Nothing of the refused text stays, not even its allow lines.
        std::string why;
        EXPECT_FALSE(table.add(destination(1, "b", 80, "10.200.0.1", 80), why));
    }
}

TEST(ApDestinationTable, TakesTargetsOnlyOnLoopbackOrInAllowedTestNetworks) {
    ApDestinationTable table;
    std::string why;
    EXPECT_TRUE(table.add(destination(1, "a", 80, "127.0.0.1", 8080), why)) << why;
    EXPECT_TRUE(table.add(destination(1, "b", 80, "127.255.0.9", 8080), why)) << why;
    for (const char* refused : {"10.200.1.2", "192.168.1.1", "0.0.0.0", "255.255.255.255", "128.0.0.1"}) {
        EXPECT_FALSE(table.add(destination(1, "c", 80, refused, 80), why)) << refused;
        EXPECT_NE(why.find("neither loopback nor in an allowed test network"), std::string::npos);
    }
    EXPECT_FALSE(table.allowNetwork(address("8.8.8.8"), 32, why));
    EXPECT_FALSE(table.allowNetwork(address("192.0.0.0"), 4, why));
    EXPECT_FALSE(table.allowNetwork(address("10.0.0.0"), 33, why));
    EXPECT_TRUE(table.allowNetwork(address("10.200.0.0"), 16, why)) << why;
    EXPECT_TRUE(table.allowNetwork(address("198.18.5.1"), 32, why)) << why;
    EXPECT_TRUE(table.add(destination(1, "c", 80, "10.200.1.2", 80), why)) << why;
    EXPECT_TRUE(table.add(destination(1, "d", 80, "198.18.5.1", 80), why)) << why;
    EXPECT_FALSE(table.add(destination(1, "e", 80, "10.201.0.1", 80), why));
    EXPECT_FALSE(table.add(destination(1, "e", 80, "198.18.5.2", 80), why));
    // From here each call spoils one field of an otherwise good entry: an unknown protocol, a zero
    // port, a zero target port, an empty host, and a host of 256 characters.
    EXPECT_FALSE(table.add(destination(3, "e", 80, "127.0.0.1", 80), why));
    EXPECT_FALSE(table.add(destination(1, "e", 0, "127.0.0.1", 80), why));
    EXPECT_FALSE(table.add(destination(1, "e", 80, "127.0.0.1", 0), why));
    EXPECT_FALSE(table.add(destination(1, "", 80, "127.0.0.1", 80), why));
    EXPECT_FALSE(table.add(destination(1, std::string(256, 'a'), 80, "127.0.0.1", 80), why));
    // Only a, b, c and d got in; the refused calls left no trace.
    EXPECT_EQ(table.entries().size(), 4u);
}

TEST(ApDestinationTable, FindsTheTargetOfEachKindOfRequest) {
    ApDestinationTable table;
    // Every entry has its own target port, so the port in a result tells which entry was found.
    ASSERT_EQ(errorOf(table, "tcp web.example 80 127.0.0.1:1001\n"
                             "tcp other.example 80 127.0.0.1:1002\n"
                             "udp web.example 80 127.0.0.1:1003\n"
                             "tcp 10.1.2.3 443 127.0.0.1:1004\n"
                             "tcp named.example 443 127.0.0.1:1005\n"
                             "udp dns.example 53 127.0.0.1:1006\n"),
              "");
    // Without a dotted address the request keeps the address it was constructed with.
    const auto request = [](uint8_t protocol, uint8_t kind, uint16_t port, const char* host,
                            const char* dotted = nullptr) {
        ApConnectRequest out;
        out.protocol = protocol;
        out.kind = kind;
        out.port = port;
        out.host = host;
        if (dotted != nullptr)
            out.address = address(dotted);
        return out;
    };
    const struct {
        const char* name;
        ApConnectRequest request;
        const char* target;
    } cases[] = {
        {"named host", request(1, 5, 80, "web.example"), "127.0.0.1:1001"},
        {"named host in another case", request(1, 5, 80, "WEB.Example"), "127.0.0.1:1001"},
        {"the other protocol", request(2, 5, 80, "web.example"), "127.0.0.1:1003"},
        {"another port", request(1, 5, 81, "web.example"), "none"},
        {"unknown name", request(1, 5, 80, "nowhere.example"), "none"},
        {"named by its address", request(1, 5, 443, "10.1.2.3"), "127.0.0.1:1004"},
        {"dynamictunnelhost takes the port's first entry", request(1, 4, 80, ""), "127.0.0.1:1001"},
        {"dynamictunnelhost of UDP", request(2, 4, 53, ""), "127.0.0.1:1006"},
        {"dynamictunnelhost of an unknown port", request(1, 4, 8080, ""), "none"},
        {"address first", request(1, 6, 443, "named.example", "10.1.2.3"), "127.0.0.1:1004"},
        {"then the name", request(1, 6, 443, "named.example", "10.9.9.9"), "127.0.0.1:1005"},
        {"address without a name", request(1, 6, 443, "", "10.9.9.9"), "none"},
        {"address of the wrong protocol", request(2, 6, 443, "", "10.1.2.3"), "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetText(table.find(c.request)), c.target);
    }
}

TEST(ApDestinationTable, ReadsAFileAndNamesItInErrors) {
    // AMBREL_ROOT has to name an existing folder that can be written to, because the streams below
    // create files but no folders.
    const std::string folder = std::getenv("AMBREL_ROOT");
    const std::string good = folder + "/destinations.txt";
    const std::string bad = folder + "/bad-destinations.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // addFile reads it.
    std::ofstream(good) << "udp dns.example 53 127.0.0.1:5353\n";
    std::ofstream(bad) << "udp dns.example 53 127.0.0.1:5353\nudp x\n";
    ApDestinationTable table;
    table.addFile(good);
    EXPECT_EQ(targetText(table.findByHost(2, "dns.example", 53)), "127.0.0.1:5353");
    try {
        ApDestinationTable other;
        other.addFile(bad);
        FAIL() << "a bad line was taken";
    } catch (const std::runtime_error& error) {
        // With position 0, rfind tests whether the message starts with this text: the file's path,
        // then the line number. The first line of the file is valid, so the number must be 2.
        EXPECT_EQ(std::string(error.what()).rfind(bad + " line 2: expected", 0), 0u) << error.what();
    }
    EXPECT_THROW(table.addFile(folder + "/missing.txt"), std::runtime_error);
}

TEST(ApDestinationTable, TakesTheSampleFile) {
    ApDestinationTable table;
    // The sample is read from the source tree, so changing its entries for web.example or UDP port
    // 53 means changing the expectations here.
    table.addFile(sourcetree::folder() + "/data/testap/destinations.txt");
    EXPECT_EQ(targetText(table.findByHost(1, "web.example", 80)), "127.0.0.1:8080");
    EXPECT_EQ(targetText(table.findByPort(2, 53)), "127.0.0.1:5353");
}

} // namespace
