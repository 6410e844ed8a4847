// The reverse tunnel's acquire request and the addresses it never takes.
#include "qrtp/reversed/QRTPTunnelReversed.h"
#include "fixtures/privileged/RecordingQuillon.h"
#include "platform/net/Socket.h"
#include "platform/netconfig/NetInterfaces.h"
#include "qrtp/record/QRTPWriter.h"
#include "qrtp/reversed/ReversedConnectionObject.h"
#include "qrtp/reversed/ReversedEndpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the parts of the reverse tunnel that can be tested without an Access Point: the bytes of
// its acquire request, the addresses it refuses, port byte order, state and protocol names, and
// its loopback socket. For the request, a fixture installs a made-up computer as the process-wide
// NetInterfaces, lets a tunnel write into a buffer and walks through the result field by field.
// The other tests use tables, free or static functions, or a tunnel that is never started.
const uint8_t kDigest[16] = {0xaa, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xbb};

// A computer with many addresses, a long name and no Ethernet adapter.
class CrowdedComputer : public platform::NetInterfaces {
public:
    bool localIpv4Addresses(std::vector<platform::InterfaceIpv4Address>& out) override {
        for (uint8_t i = 1; i <= 14; ++i) {
            platform::InterfaceIpv4Address entry;
            const uint8_t address[4] = {10, 0, i, 1};
            const uint8_t mask[4] = {255, 255, 255, 0};
            // Copying the bytes keeps the address in network order whatever the byte order of the
            // computer.
            std::memcpy(&entry.address, address, 4);
            std::memcpy(&entry.mask, mask, 4);
            out.push_back(entry);
        }
        return true;
    }
    bool ethernetAddress(uint8_t (&)[6]) override { return false; }
    // 300 characters are more than a one-byte length can express, which forces the name to be cut
    // to 255.
    std::string computerName() override { return std::string(300, 'n'); }
};

class ReversedAcquireRequest : public testing::Test {
protected:
    void SetUp() override { platform::NetInterfaces::install(&computer); }
    // The installed pointer refers to a member of this fixture, so it is withdrawn before the
    // fixture is destroyed.
    void TearDown() override { platform::NetInterfaces::install(nullptr); }

    // Builds a request for the given address with a tunnel that is never started. The buffer
    // begins at full capacity and is then cut to the length written, so its size can be checked as
    // the size of the request.
    Bytes build(uint32_t requested) {
        Reference<QRTPTunnelReversed> tunnel(
            new QRTPTunnelReversed("127.0.0.1", 443, kDigest, quillon.factory()));
        Bytes buffer(QRTPTunnelReversed::ACQUIRE_REQUEST_CAPACITY);
        QRTPWriter writer(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_TRUE(tunnel->buildAcquireRequest(writer, requested));
        buffer.resize(writer.getLength());
        return buffer;
    }

    CrowdedComputer computer;
    RecordingQuillon quillon;
};

// `at` moves from field to field: 3 + 16 + 5 + 91 + 6 + 256 + 6 = 383 bytes in all. A field that
// changes its length shifts all later offsets, so the steps here must change with it.
TEST_F(ReversedAcquireRequest, FitsWithTenLocalEntriesAndTheLongestName) {
    uint32_t requested = 0;
    ASSERT_TRUE(platform::parseIpv4("10.64.0.9", requested));
    const Bytes request = build(requested);

    // Far beyond the 255 bytes an older client had room for.
    size_t at = 0;
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 3), (Bytes{1, 2, 0}));
    at = 3;
    EXPECT_EQ(Bytes(request.begin() + at, request.begin() + at + 16), Bytes(kDigest, kDigest + 16));
    at += 16;
    EXPECT_EQ(Bytes(request.begin() + at, request.begin() + at + 5), (Bytes{4, 10, 64, 0, 9}));
    at += 5;
    ASSERT_EQ(request[at], 10); // local entries, capped at ten
    EXPECT_EQ(Bytes(request.begin() + at + 1, request.begin() + at + 10),
              (Bytes{4, 10, 0, 1, 1, 255, 255, 255, 0}));
    // One count byte and ten entries of nine bytes make 91, which moves `at` from 24 to 115.
    at += 1 + 10 * 9;
    ASSERT_EQ(request[at], 1); // the Access Point's one address
    EXPECT_EQ(Bytes(request.begin() + at + 1, request.begin() + at + 6), (Bytes{4, 127, 0, 0, 1}));
    at += 6;
    ASSERT_EQ(request[at], 255); // the name, cut to what a length byte can tell
    at += 1 + 255;
    ASSERT_EQ(request.size(), at + 6);
    EXPECT_EQ(request[at], 0); // no Ethernet adapter: a zero byte, then five others
    EXPECT_GT(request.size(), 255u);
}

TEST(ReversedEndpoint, AddressesThatAreNeverAcquired) {
    const struct {
        const char* address;
        bool reserved;
    } cases[] = {
        {"0.0.0.0", true},          {"127.0.0.1", true},        {"127.200.1.1", true},
        {"224.0.0.1", true},        {"239.255.255.250", true},  {"240.0.0.1", true},
        {"255.255.255.255", true},  {"10.64.0.1", false},       {"192.0.2.7", false},
        {"223.255.255.254", false}, {"126.255.255.255", false},
    };
    for (const auto& test : cases) {
        uint32_t address = 0;
        ASSERT_TRUE(platform::parseIpv4(test.address, address));
        EXPECT_EQ(isReservedAcquireAddress(address), test.reserved) << test.address;
    }
}

TEST(ReversedEndpoint, PortsTravelMostSignificantByteFirst) {
    const platform::Ipv4Endpoint endpoint = reversedEndpoint(reversedLoopbackAddress(), 0x1234);
    uint8_t bytes[2];
    // Looking at the bytes in memory makes the check independent of the computer's byte order; as
    // a number, the same port reads 0x3412 on a little-endian machine.
    std::memcpy(bytes, &endpoint.port, 2);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(reversedHostPort(endpoint), 0x1234);
    EXPECT_EQ(platform::ipv4Text(endpoint.address), "127.0.0.1");
}

TEST(ReversedConnectionObject, StateNames) {
    using Object = QRTPTunnelReversed::ConnectionObject;
    const struct {
        Object::State state;
        const char* name;
    } cases[] = {
        {Object::State::NONE, "N/A"},
        {Object::State::ESTABLISHED, "ESTABLISHED"},
        {Object::State::ESTABLISHED_UDP, "ESTABLISHED UDP"},
        {Object::State::ACQUIRE_INIT, "ACQUIRE INIT"},
        {Object::State::ACQUIRE_FAILED, "ACQUIRE FAILED"},
        {Object::State::ACQUIRE_IP, "ACQUIRE IP"},
        {Object::State::DISCONNECTED, "DISCONNECTED"},
        {Object::State::DELETE, "DELETE"},
        {Object::State::PENDING_ESTABLISH, "PENDING ESTABLISH"},
        {static_cast<Object::State>(3), ""},
    };
    // EXPECT_STREQ compares the text, not the pointers. The value cast from 3 has to give an empty
    // string, not a null pointer.
    for (const auto& test : cases)
        EXPECT_STREQ(Object::stateName(test.state), test.name) << static_cast<uint32_t>(test.state);
    EXPECT_STREQ(Object::protocolName(0), "N/A");
    EXPECT_STREQ(Object::protocolName(1), "TCP");
    EXPECT_STREQ(Object::protocolName(2), "UDP");
}

TEST(ReversedTunnel, LocalSocketListensOnLoopbackOnly) {
    RecordingQuillon quillon;
    Reference<QRTPTunnelReversed> tunnel(
        new QRTPTunnelReversed("ap.example", 443, kDigest, quillon.factory()));
    // Nothing has started the tunnel, so the loopback address and a nonzero port must be there
    // from construction on, while the acquired address is still 0 and no server flow exists.
    EXPECT_EQ(platform::ipv4Text(tunnel->getLocalAddress()), "127.0.0.1");
    EXPECT_NE(tunnel->getLocalPort(), 0);
    EXPECT_EQ(tunnel->getAcquiredAddress(), 0u);
    EXPECT_FALSE(tunnel->hasServerFlow(1, 0, 80, 0, 80));
}

} // namespace
