/*
 * Checks the bytes a connect request is sent as, and what happens when its strings reach their
 * limits. sourceOnly() gives a request with a known source, whose bytes are kSourceAndStrings; the
 * layout tests add a destination and compare payload() with the joined parts. Requests with long
 * strings are read back through QRTPReader instead, because the exact place of a cut is not fixed
 * here. The process tests look only at the fields setApplication() fills in.
 */
#include "qrtp/connect/ConnectRequest.h"
#include "base/ezo/Ezo.h"
#include "base/system/FileDigest.h"
#include "base/system/ProcessUtilities.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "qrtp/record/QRTPReader.h"
#include "qrtp/record/QRTPRecordStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the four bytes as they lie in memory, so the value is in network byte order on a host of
// either endianness.
uint32_t address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t out = 0;
    std::memcpy(&out, bytes, 4);
    return out;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

ConnectRequest sourceOnly() {
    ConnectRequest request;
    // Two different bytes, so a port written in the wrong byte order would show.
    request.sourcePort = 0x1234;
    request.sourceAddress = address(127, 0, 0, 1);
    request.userAgent = "UA";
    return request;
}

// The source port, the bytes 1 and 4, the address, then three zero-terminated strings: application
// and checksum, both empty here, and the user agent.
const Bytes kSourceAndStrings = {0x12, 0x34, 1, 4, 127, 0, 0, 1, 0, 0, 'U', 'A', 0};

TEST(ConnectRequestTest, DestinationFormsAreLaidOutByteForByte) {
    struct Case {
        const char* name;
        void (*set)(ConnectRequest&);
        Bytes destination;
    };
    // A destination is the port with its high byte first, a form byte, a length byte and the data.
    // Port 443 gives 0x01, 0xBB and 1500 gives 0x05, 0xDC. For a redirected address the length
    // covers the address and the name: 4 + 7 = 11 for db.corp.
    const Case cases[] = {
        {"named host", [](ConnectRequest& r) { r.setFixedDestination("web.example", 80); },
         concat({{0, 80, 5, 11}, bytesOf("web.example")})},
        {"dynamictunnelhost in any case",
         [](ConnectRequest& r) { r.setFixedDestination("DynamicTunnelHost", 443); },
         {0x01, 0xBB, 4, 0}},
        {"redirected address with its name",
         [](ConnectRequest& r) { r.setAddressDestination(address(10, 0, 0, 5), 1500, "db.corp"); },
         concat({{0x05, 0xDC, 6, 11, 10, 0, 0, 5}, bytesOf("db.corp")})},
        {"redirected address without a name",
         [](ConnectRequest& r) { r.setAddressDestination(address(10, 0, 0, 5), 53, ""); },
         {0, 53, 6, 4, 10, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The protocol changes the third byte and nothing else.
        for (const uint8_t protocol : {ConnectRequest::PROTOCOL_TCP, ConnectRequest::PROTOCOL_UDP}) {
            ConnectRequest request = sourceOnly();
            request.protocol = protocol;
            c.set(request);
            EXPECT_EQ(request.payload(), concat({{1, 2, protocol}, c.destination, kSourceAndStrings}));
        }
    }
}

// A cut name would ask the Access Point for another host.
TEST(ConnectRequestTest, NamesLongerThanTheirFieldAreNeverCut) {
    ConnectRequest request = sourceOnly();
    // The length byte, at index 6, counts the 4 address bytes too: a name of 251 makes 255, the
    // most a byte holds, and with 252 the name is left out whole.
    request.setAddressDestination(address(10, 0, 0, 5), 80, std::string(251, 'n'));
    EXPECT_EQ(request.payload()[6], 4 + 251);
    // The address alone still names the destination.
    request.setAddressDestination(address(10, 0, 0, 5), 80, std::string(252, 'n'));
    EXPECT_EQ(request.payload(), concat({{1, 2, 1, 0, 80, 6, 4, 10, 0, 0, 5}, kSourceAndStrings}));

    request.setFixedDestination(std::string(255, 'h'), 80);
    const Bytes payload = request.payload();
    EXPECT_EQ(payload[6], 255);
    EXPECT_EQ(payload.size(), 3 + 4 + 255 + kSourceAndStrings.size());
    // A named host has no address to fall back on, so a name of 256 is an error. It comes from
    // payload(), not from the setter.
    request.setFixedDestination(std::string(256, 'h'), 80);
    try {
        request.payload();
        ADD_FAILURE() << "a 256-byte host name was sent";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030191u);
        EXPECT_STREQ(error.getDetails().find("length"), "256");
        EXPECT_STREQ(error.getDetails().find("limit"), "255");
    }
}

TEST(ConnectRequestTest, ProgramAndGroupsOfAProcessAreNamedWithTheChecksum) {
    const std::string self = getProcessExePath(static_cast<uint32_t>(getpid()));
    ASSERT_FALSE(self.empty());
    AppFilterRegistry registry;
    // The pattern * matches the test program, its own path matches too, and no-such-program does
    // not; the matching names follow the path in the order they were added.
    registry.addDevice("everyone", true, {"*"}, {});
    registry.addDevice("nobody", true, {"no-such-program"}, {});
    registry.addDevice("tests", true, {self}, {});

    ConnectRequest request = sourceOnly();
    request.setApplication(static_cast<uint32_t>(getpid()), &registry);
    EXPECT_EQ(request.application, self + ";everyone;tests");
    EXPECT_EQ(request.checksum, computeFileMd5Hex(self.c_str(), true));
    EXPECT_EQ(request.checksum.size(), 32u);

    // Without a registry the path stands alone, and the groups of the call before are gone.
    request.setApplication(static_cast<uint32_t>(getpid()), nullptr);
    EXPECT_EQ(request.application, self);
}

TEST(ConnectRequestTest, UnknownProcessesGiveEmptyApplicationAndChecksum) {
    // 0 is no process, and the two others lie above the highest process id Linux gives out. The
    // stale values show that a failed lookup clears both fields rather than leaving the last
    // program's.
    for (const uint32_t processId : {0u, 0x7FFFFFF0u, 0xFFFFFFFFu}) {
        ConnectRequest request = sourceOnly();
        request.application = "stale";
        request.checksum = "stale";
        request.setApplication(processId, nullptr);
        EXPECT_EQ(request.application, "");
        EXPECT_EQ(request.checksum, "");
    }
}

// A long program path and user agent used to overflow the request and lose the connection.
TEST(ConnectRequestTest, LongStringsStillFitOneRecordAndStayReadable) {
    ConnectRequest request = sourceOnly();
    request.setFixedDestination(std::string(255, 'h'), 80);
    request.application = "/opt/" + std::string(20000, 'p') + ";group";
    request.checksum = std::string(32, 'a');
    request.userAgent = std::string(20000, 'u');
    const Bytes payload = request.payload();
    ASSERT_LE(payload.size(), static_cast<size_t>(QRTPRecordStream::MAX_CHANNEL_PAYLOAD));

    QRTPReader reader(payload.data(), static_cast<int32_t>(payload.size()));
    // Skips the 270 bytes before the strings: 3 leading bytes, 4 for port, form and length, 255
    // for the host and 8 for the source.
    for (int i = 0; i < 3 + 4 + 255 + 8; ++i)
        reader.readUInt8();
    // The program keeps its beginning, the short checksum comes through whole, and atEnd() shows
    // that the cuts left the zero bytes between the strings in place.
    const std::string program = reader.readString();
    EXPECT_EQ(program.substr(0, 5), "/opt/");
    EXPECT_GT(program.size(), 1000u);
    EXPECT_EQ(reader.readString(), request.checksum);
    EXPECT_GT(std::string(reader.readString()).size(), 1000u);
    EXPECT_TRUE(reader.atEnd());

    // A usual request is not cut at all.
    request.application = "/usr/bin/curl;web";
    request.userAgent = "Ambrel/1.0";
    const Bytes usual = request.payload();
    QRTPReader again(usual.data(), static_cast<int32_t>(usual.size()));
    for (int i = 0; i < 3 + 4 + 255 + 8; ++i)
        again.readUInt8();
    EXPECT_STREQ(again.readString(), "/usr/bin/curl;web");
    EXPECT_STREQ(again.readString(), request.checksum.c_str());
    EXPECT_STREQ(again.readString(), "Ambrel/1.0");
}

} // namespace
