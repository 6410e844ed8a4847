// test-label: net
// The testap program as a user starts it: it makes its certificates, listens, answers, logs what it
// receives to standard error and stops on SIGTERM.
#include "fixtures/ChildOutput.h"
#include "fixtures/RawTlsClient.h"
#include "fixtures/TestApProgram.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Bytes = RawTlsClient::Bytes;

int runToEnd(const std::vector<std::string>& arguments) {
    ChildOutput output;
    const int pid = launchTestAp(arguments, output, true);
    if (pid == 0)
        return -1;
    output.readAll();
    int code = -1;
    platform::waitForProcess(pid, RawTlsClient::kWaitMs, &code);
    return code;
}

TEST(TestApProgram, ServesAndStopsOnSigterm) {
    const std::string folder = std::string(std::getenv("AMBREL_ROOT")) + "/testap-config";
    ChildOutput errors;
    const int pid = launchTestAp({"testap", "--config", folder, "--listen", "127.0.0.1:0"}, errors, false);
    ASSERT_NE(pid, 0) << testApProgramPath();

    std::string seen;
    const std::string marker = "listening on 127.0.0.1:";
    ASSERT_TRUE(readUntilLine(errors.readEnd(), marker, seen)) << seen;
    const int port = std::atoi(seen.c_str() + seen.find(marker) + marker.size());
    ASSERT_GT(port, 0);
    EXPECT_TRUE(std::filesystem::exists(folder + "/server-chain.pem"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/server-key.pem"));

    RawTlsClient client;
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(port), folder + "/ca.pem"));
    client.write(std::string("GET /zo/tunnel HTTP/1.0\r\nHost: localhost\r\nUser-Agent: probe\r\n"
                             "Upgrade: QRTP/1.1\r\nConnection: Upgrade\r\n\r\n"));
    EXPECT_EQ(client.readHead().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    client.write(Bytes{0x09, 0x00, 0x00});
    EXPECT_EQ(client.readExactly(4), (Bytes{0x07, 0x00, 0x01, 0x09}));
    EXPECT_TRUE(readUntilLine(errors.readEnd(), "received type 9 on channel 0", seen)) << seen;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(platform::waitForProcess(pid, RawTlsClient::kWaitMs, &code));
    EXPECT_EQ(code, 0);
    seen += errors.readAll();
    EXPECT_NE(seen.find("testap: stopped"), std::string::npos) << seen;
    EXPECT_EQ(client.readEnd(), RawTlsClient::Read::EndOfStream);
}

TEST(TestApProgram, RefusesBadArguments) {
    EXPECT_EQ(runToEnd({"testap", "--help"}), 0);
    EXPECT_EQ(runToEnd({"testap"}), 2);
    EXPECT_EQ(runToEnd({"testap", "--config", "/nonexistent", "--listen", "localhost:443"}), 2);
    EXPECT_EQ(runToEnd({"testap", "--config"}), 2);
    // A folder whose certificate cannot be used: the program reports it and fails.
    const std::string folder = std::string(std::getenv("AMBREL_ROOT")) + "/broken-config";
    std::filesystem::create_directories(folder);
    FILE* chain = std::fopen((folder + "/server-chain.pem").c_str(), "w");
    ASSERT_NE(chain, nullptr);
    std::fputs("not a certificate\n", chain);
    std::fclose(chain);
    EXPECT_EQ(runToEnd({"testap", "--config", folder, "--listen", "127.0.0.1:0"}), 1);
}

} // namespace
