// test-label: net
// The testap program relays to the destinations of its folder's destinations.txt, and refuses to
// start on a bad line of it.
#include "fixtures/ap/TestApProgram.h"
#include "fixtures/process/ChildOutput.h"
#include "fixtures/servers/LoopbackListener.h"
#include "fixtures/servers/RawTlsClient.h"
#include "platform/net/SocketIo.h"
#include "platform/process/Process.h"
#include "testap/record/RecordFramer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Bytes = RawTlsClient::Bytes;
constexpr int kRelayWaitMs = RawTlsClient::kWaitMs;

// Writes destinations.txt into a folder under AMBREL_ROOT, which must be set, and returns the
// folder's path. The temporary stream closes at the end of its statement, so the file is complete
// before the program is launched. The two tests pass different names, so neither overwrites the
// other's destinations.
std::string configFolder(const std::string& name, const std::string& destinations) {
    const std::string folder = std::string(std::getenv("AMBREL_ROOT")) + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/destinations.txt") << destinations;
    return folder;
}

Bytes frame(uint16_t channel, uint8_t type, const Bytes& payload) {
    return testap::RecordFramer::frame(testap::ApRecord{channel, type, payload});
}

TEST(ApRelayProgram, RelaysToTheDestinationsOfItsFolder) {
    LoopbackListener target;
    const std::string folder = configFolder(
        "relay-config",
        "# test web server\ntcp web.example 80 127.0.0.1:" + std::to_string(target.port()) + "\n");
    ChildOutput errors;
    const int pid = launchTestAp({"testap", "--config", folder, "--listen", "127.0.0.1:0"}, errors, false);
    ASSERT_NE(pid, 0) << testApProgramPath();
    std::string seen;
    const std::string marker = "listening on 127.0.0.1:";
    ASSERT_TRUE(readUntilLine(errors.readEnd(), marker, seen)) << seen;
    // Nothing more is read once the marker is seen, so the program has to name its destinations by
    // the time it reports its port.
    EXPECT_NE(seen.find("relaying tcp web.example port 80 to 127.0.0.1:" + std::to_string(target.port())),
              std::string::npos)
        << seen;
    // Port 0 on the command line leaves the choice to the system, so the real port is taken from
    // the output; atoi stops at the first character that is no digit.
    const int port = std::atoi(seen.c_str() + seen.find(marker) + marker.size());

    RawTlsClient client;
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(port), folder + "/ca.pem"));
    client.write(std::string("GET /zo/tunnel HTTP/1.0\r\nHost: localhost\r\nUser-Agent: probe\r\n"
                             "Upgrade: QRTP/1.1\r\nConnection: Upgrade\r\n\r\n"));
    ASSERT_EQ(client.readHead().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    // Asks on channel 3 for web.example, written with its length 11 in front, and port 80 as the
    // bytes 0, 80: the pair that the destinations line maps to the listener.
    client.write(frame(3, 17, {1,   2,   1,   0,    80,   5, 11, 'w', 'e', 'b', '.', 'e', 'x', 'a', 'm',
                               'p', 'l', 'e', 0x9C, 0x40, 1, 4,  127, 0,   0,   1,   0,   0,   0}));
    // The reply carries the type of the request, 17, as its payload.
    EXPECT_EQ(client.readRecord(), (testap::ApRecord{3, 7, {17}}));
    const int socket = target.accept();
    ASSERT_EQ(platform::setSocketTimeouts(socket, kRelayWaitMs, kRelayWaitMs), 0u);
    client.write(frame(3, 2, {'p', 'i', 'n', 'g'}));
    char got[4] = {};
    uint32_t error = 0;
    EXPECT_EQ(platform::receiveSome(socket, got, sizeof got, error), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ASSERT_EQ(platform::sendAll(socket, "pong", 4), 0u);
    EXPECT_EQ(client.readRecord(), (testap::ApRecord{3, 2, {'p', 'o', 'n', 'g'}}));
    platform::closeSocket(socket);
    // Closing the target's socket must reach the client as a close record (41 is 0x29) on the same
    // channel.
    EXPECT_EQ(client.readRecord(), (testap::ApRecord{3, 41, {0}}));

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(platform::waitForProcess(pid, kRelayWaitMs, &code));
    EXPECT_EQ(code, 0);
}

TEST(ApRelayProgram, RefusesToStartOnABadDestinationLine) {
    const std::string folder = configFolder("bad-relay-config", "tcp web.example 80 127.0.0.1:8080\n"
                                                                "\n"
                                                                "tcp mail.example 25 192.0.2.1:25\n");
    ChildOutput output;
    const int pid = launchTestAp({"testap", "--config", folder, "--listen", "127.0.0.1:0"}, output, true);
    ASSERT_NE(pid, 0) << testApProgramPath();
    // Output is read to its end before the wait for the exit, so the child cannot stall on a pipe
    // that nobody empties.
    const std::string text = output.readAll();
    int code = -1;
    ASSERT_TRUE(platform::waitForProcess(pid, kRelayWaitMs, &code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find(folder + "/destinations.txt line 3: target 192.0.2.1 is neither loopback nor in an "
                                 "allowed test network"),
              std::string::npos)
        << text;
}

} // namespace
