// test-label: unit
#include "driver/tdi/outbound/RedirectHeaderBytes.h"
#include "driver/common/RedirectHeader.h"
#include "driver/tdi/tables/ObjectTableEntry.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

// The builder writes through a bare pointer, so the buffer is given its full RedirectHeader::SIZE
// bytes beforehand.
std::vector<uint8_t> headerFor(EndpointPair remote, uint32_t processId, EndpointPair local) {
    std::vector<uint8_t> bytes(RedirectHeader::SIZE);
    build_redirect_header(remote, processId, local, bytes.data());
    return bytes;
}

TEST(RedirectHeaderBytes, EveryFieldIsWrittenMostSignificantByteFirst) {
    // Port 443 is 0x01BB and gives 01 BB; process 0x00012345 gives 00 01 23 45. The empty local
    // end-point still takes its six bytes, all zero, so the length stays 3 + 4 + 2 + 4 + 6 = 19.
    const std::vector<uint8_t> connection = headerFor({0x0A010203, 443}, 0x00012345, {});
    const std::vector<uint8_t> expectedConnection = {0x12, 0x00, 0x10, 10, 1, 2, 3, 0x01, 0xBB, 0x00,
                                                     0x01, 0x23, 0x45, 0,  0, 0, 0, 0,    0};
    EXPECT_EQ(connection, expectedConnection);
    // A datagram also carries its local end-point: 0xC0A80105 becomes 192 168 1 5 and port 0xD431
    // becomes D4 31. Process 77 fills only the last of its four bytes.
    const std::vector<uint8_t> datagram = headerFor({0x08080808, 53}, 77, {0xC0A80105, 0xD431});
    const std::vector<uint8_t> expectedDatagram = {0x12, 0x00, 0x10, 8,   8,   8, 8, 0x00, 0x35, 0x00,
                                                   0x00, 0x00, 77,   192, 168, 1, 5, 0xD4, 0x31};
    EXPECT_EQ(datagram, expectedDatagram);
}

TEST(RedirectHeaderBytes, TheTunnelsReaderGivesBackWhatTheDriverWrote) {
    const std::vector<uint8_t> bytes = headerFor({0x0A010203, 443}, 4321, {0xC0A80105, 50000});
    const RedirectHeader header = RedirectHeader::read(bytes.data());
    EXPECT_TRUE(header.hasStandardForm());
    // The address is compared byte by byte as it lies in memory, since the reader keeps it in
    // network order, whereas the ports and the process id come back as plain numbers.
    const auto* remote = reinterpret_cast<const uint8_t*>(&header.remoteAddress);
    EXPECT_EQ(std::vector<uint8_t>(remote, remote + 4), (std::vector<uint8_t>{10, 1, 2, 3}));
    EXPECT_EQ(header.remotePort, 443);
    EXPECT_EQ(header.processId, 4321u);
    const auto* local = reinterpret_cast<const uint8_t*>(&header.localAddress);
    EXPECT_EQ(std::vector<uint8_t>(local, local + 4), (std::vector<uint8_t>{192, 168, 1, 5}));
    EXPECT_EQ(header.localPort, 50000);
}

} // namespace
} // namespace zoclient::test
