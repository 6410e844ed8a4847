/*
 * Checks the Access Point's reader of connect requests: what it takes from each kind of
 * destination, the reason it gives when it refuses a payload, and the destination text made for
 * logs. Most payloads are put together from byte pieces by join(), with text() and strings()
 * adding the NUL-terminated tail. One test instead feeds the reader what the client's
 * ConnectRequest writes, so a change to the format on one side only shows up there.
 */
#include "qrtp/connect/ConnectRequest.h"
#include "testap/relay/ApConnectRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testap;
using Bytes = std::vector<uint8_t>;

namespace {

// The 1 and the 4 are checked by the reader: a 2 in place of the 1 is refused as not being an IPv4
// address.
const Bytes kSource = {0x9C, 0x40, 1, 4, 127, 0, 0, 1}; // port 40000, 127.0.0.1
// 32 lower-case hex digits, the form the reader asks for; the refusals below use an upper-case sum
// and one of 31 digits.
const std::string kSum = "0123456789abcdef0123456789abcdef";

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The NUL is part of the result, so an empty value gives one zero byte and not an empty piece.
Bytes text(const std::string& value) {
    Bytes out(value.begin(), value.end());
    out.push_back(0);
    return out;
}

// The tail of a request in its fixed order. Application and checksum may be empty, as they are by
// default.
Bytes strings(const std::string& application = "", const std::string& checksum = "",
              const std::string& agent = "Ambrel/4.5") {
    return join({text(application), text(checksum), text(agent)});
}

TEST(ApRelayConnectRequest, ReadsEachDestinationKind) {
    const struct {
        const char* name;
        // After 1, 2 and the protocol come the port, high byte first, the kind and a one-byte
        // length. For kind 6 the length covers address and name together: 7 is four address bytes
        // plus the three of "a.t", and 4 is an address without a name. Kind 4 has length 0.
        Bytes payload;
        // Filled by position, so the order of the members of ApConnectRequest matters here:
        // protocol, kind, port, address, host, source port, source address, application, checksum,
        // user agent. Addresses keep the byte order of the wire, so 127, 0, 0, 1 reads as
        // 0x0100007F on a little-endian machine.
        ApConnectRequest expected;
    } cases[] = {
        {"named host, TCP",
         join({{1, 2, 1, 0, 80, 5, 11},
               {'w', 'e', 'b', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e'},
               kSource,
               strings()}),
         {1, 5, 80, 0, "web.example", 40000, 0x0100007F, "", "", "Ambrel/4.5"}},
        {"dynamictunnelhost, UDP",
         join({{1, 2, 2, 0, 53, 4, 0}, kSource, strings()}),
         {2, 4, 53, 0, "", 40000, 0x0100007F, "", "", "Ambrel/4.5"}},
        {"redirected address with its name and program",
         join({{1, 2, 1, 0x01, 0xBB, 6, 7, 10, 1, 2, 3, 'a', '.', 't'},
               kSource,
               strings("/usr/bin/curl;web", kSum, "")}),
         {1, 6, 443, 0x0302010A, "a.t", 40000, 0x0100007F, "/usr/bin/curl;web", kSum, ""}},
        {"redirected address without a name",
         join({{1, 2, 2, 0, 53, 6, 4, 10, 1, 2, 3}, kSource, strings()}),
         {2, 6, 53, 0x0302010A, "", 40000, 0x0100007F, "", "", "Ambrel/4.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto request = ApConnectRequest::parse(c.payload, why);
        ASSERT_TRUE(request) << why;
        EXPECT_EQ(request->protocol, c.expected.protocol);
        EXPECT_EQ(request->kind, c.expected.kind);
        EXPECT_EQ(request->port, c.expected.port);
        EXPECT_EQ(request->address, c.expected.address);
        EXPECT_EQ(request->host, c.expected.host);
        EXPECT_EQ(request->sourcePort, c.expected.sourcePort);
        EXPECT_EQ(request->sourceAddress, c.expected.sourceAddress);
        EXPECT_EQ(request->application, c.expected.application);
        EXPECT_EQ(request->checksum, c.expected.checksum);
        EXPECT_EQ(request->userAgent, c.expected.userAgent);
    }
}

TEST(ApRelayConnectRequest, RefusesWhatIsNotExactlyARequest) {
    // Complete as a head, so on its own it passes the first check and fails at the destination.
    const Bytes head = {1, 2, 1};
    // Port 80, kind 5 and a name of one byte; a good destination for the rows whose fault lies
    // elsewhere.
    const Bytes named = {0, 80, 5, 1, 'h'};
    const struct {
        const char* name;
        Bytes payload;
        // Only a part of the reason, searched for in the full text. Each payload breaks one rule
        // and is otherwise in order up to that point, so the text shows that the intended check
        // refused it and not an earlier one.
        const char* why;
    } cases[] = {
        {"empty", {}, "shorter than its head"},
        {"head cut", {1, 2}, "shorter than its head"},
        {"head 1, 3", join({{1, 3, 1}, named, kSource, strings()}), "head is not 1, 2"},
        {"protocol 3", join({{1, 2, 3}, named, kSource, strings()}), "protocol is neither"},
        {"no destination", head, "destination cut short"},
        {"port 0", join({head, {0, 0, 5, 1, 'h'}, kSource, strings()}), "destination port 0"},
        {"kind 7", join({head, {0, 80, 7, 0}, kSource, strings()}), "unknown destination kind"},
        {"kind 4 with a length", join({head, {0, 80, 4, 1, 'h'}, kSource, strings()}), "kind 4 destination"},
        {"kind 5 empty", join({head, {0, 80, 5, 0}, kSource, strings()}), "empty host name"},
        {"kind 5 past the end", join({head, {0, 80, 5, 200, 'h'}}), "host name cut short"},
        {"kind 5 name with a NUL", join({head, {0, 80, 5, 2, 'h', 0}, kSource, strings()}),
         "control character"},
        {"kind 6 shorter than an address", join({head, {0, 80, 6, 3, 1, 2, 3}, kSource, strings()}),
         "shorter than an address"},
        {"kind 6 past the end", join({head, {0, 80, 6, 9, 10, 1, 2, 3, 'a'}}),
         "address destination cut short"},
        {"no source", join({head, named}), "source cut short"},
        {"source of another family", join({head, named, {0x9C, 0x40, 2, 4, 127, 0, 0, 1}, strings()}),
         "not an IPv4 address"},
        {"source address cut", join({head, named, {0x9C, 0x40, 1, 4, 127}}), "source cut short"},
        {"no strings", join({head, named, kSource}), "without its NUL"},
        {"user agent without NUL", join({head, named, kSource, text(""), text(""), {'A'}}),
         "without its NUL"},
        {"bytes after the user agent", join({head, named, kSource, strings(), {0}}),
         "bytes after the user agent"},
        {"upper-case checksum",
         join({head, named, kSource, strings("/p", "0123456789ABCDEF0123456789ABCDEF")}), "checksum is not"},
        {"short checksum", join({head, named, kSource, strings("/p", kSum.substr(1))}), "checksum is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(ApConnectRequest::parse(c.payload, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// The client's own writer and the Access Point's reader agree, up to a record-sized request.
TEST(ApRelayConnectRequest, ReadsWhatTheClientWrites) {
    ConnectRequest sent;
    sent.protocol = ConnectRequest::PROTOCOL_UDP;
    // 251 characters and the four address bytes make 255, the most that the one-byte length can
    // hold.
    sent.setAddressDestination(0x0302010A, 5353, std::string(251, 'n'));
    sent.sourcePort = 61000;
    sent.sourceAddress = 0x0100007F;
    sent.application = "/opt/" + std::string(20000, 'p') + ";group";
    sent.checksum = kSum;
    sent.userAgent = "Ambrel/4.5 " + std::string(20000, 'u');
    std::string why;
    const auto read = ApConnectRequest::parse(sent.payload(), why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->protocol, ApConnectRequest::kUdp);
    EXPECT_EQ(read->kind, ApConnectRequest::kAddress);
    EXPECT_EQ(read->address, 0x0302010Au);
    EXPECT_EQ(read->port, 5353);
    EXPECT_EQ(read->host, std::string(251, 'n'));
    EXPECT_EQ(read->sourcePort, 61000);
    EXPECT_EQ(read->checksum, kSum);
    // Only the beginnings of the two long strings are compared, so this test does not require all
    // of their 20011 characters to arrive.
    EXPECT_EQ(read->application.substr(0, 6), "/opt/p");
    EXPECT_EQ(read->userAgent.substr(0, 11), "Ambrel/4.5 ");

    ConnectRequest fixed;
    // Given in mixed case, the name must still be written as the dynamic host kind and not as a
    // named host.
    fixed.setFixedDestination("DynamicTunnelHost", 8080);
    const auto dynamic = ApConnectRequest::parse(fixed.payload(), why);
    ASSERT_TRUE(dynamic) << why;
    EXPECT_EQ(dynamic->kind, ApConnectRequest::kDynamicHost);
    EXPECT_EQ(dynamic->destinationText(), "dynamictunnelhost:8080");
}

TEST(ApRelayConnectRequest, NamesTheDestinationForLogs) {
    ApConnectRequest request;
    request.kind = ApConnectRequest::kAddress;
    request.address = 0x0302010A;
    request.port = 53;
    EXPECT_EQ(request.destinationText(), "10.1.2.3:53");
    request.host = "a.test";
    EXPECT_EQ(request.destinationText(), "10.1.2.3 (a.test):53");
    // The address is still set, but for a named host the text must leave it out.
    request.kind = ApConnectRequest::kNamedHost;
    EXPECT_EQ(request.destinationText(), "a.test:53");
}

} // namespace
