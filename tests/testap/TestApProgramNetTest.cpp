// test-label: net
// The testap program as a user starts it: it makes its certificates, listens, answers, logs what it
// receives to standard error and stops on SIGTERM.
#include "fixtures/ap/TestApProgram.h"
#include "fixtures/process/ChildOutput.h"
#include "fixtures/servers/RawTlsClient.h"
#include "platform/process/Process.h"
#include "testap/record/ApRecords.h"
#include "testap/record/RecordFramer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = RawTlsClient::Bytes;

Bytes programFrame(uint16_t channel, uint8_t type, const Bytes& payload) {
    return testap::RecordFramer::frame(testap::ApRecord{channel, type, payload});
}

// Gives the exit code, or -1 if the program could not be started. No test expects -1, so a failed
// launch cannot pass for a result.
int runToEnd(const std::vector<std::string>& arguments) {
    ChildOutput output;
    const int pid = launchTestAp(arguments, output, true);
    if (pid == 0)
        return -1;
    // Output is read to its end before the wait, so that a child with much to print is not held up
    // while the test waits for its exit.
    output.readAll();
    int code = -1;
    platform::waitForProcess(pid, RawTlsClient::kWaitMs, &code);
    return code;
}

// Starts testap on a free port with the folder and the further arguments; its process id and port,
// or 0 and 0. Its standard error goes to errors; what was read of it so far to seen.
std::pair<int, int> startProgram(const std::string& folder, std::vector<std::string> more,
                                 ChildOutput& errors, std::string& seen) {
    // The list includes the program's own name as first argument. Port 0 lets the system pick a
    // free port, which is why the real one has to be read from the log.
    std::vector<std::string> arguments{"testap", "--config", folder, "--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const int pid = launchTestAp(arguments, errors, false);
    const std::string marker = "listening on 127.0.0.1:";
    // A process id with port 0 means that the program started but its listening line was not
    // found, so callers check both values.
    if (pid == 0 || !readUntilLine(errors.readEnd(), marker, seen))
        return {pid, 0};
    return {pid, std::atoi(seen.c_str() + seen.find(marker) + marker.size())};
}

TEST(TestApProgram, ServesAndStopsOnSigterm) {
    // AMBREL_ROOT must be set, since a std::string cannot be built from a null pointer.
    const std::string folder = std::string(std::getenv("AMBREL_ROOT")) + "/testap-config";
    ChildOutput errors;
    std::string seen;
    const auto [pid, port] = startProgram(folder, {}, errors, seen);
    ASSERT_NE(pid, 0) << testApProgramPath();
    ASSERT_GT(port, 0) << seen;
    EXPECT_TRUE(std::filesystem::exists(folder + "/server-chain.pem"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/server-key.pem"));

    RawTlsClient client;
    // ca.pem comes from the program's own folder, so the client can connect only after the
    // listening line has been seen.
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(port), folder + "/ca.pem"));
    client.write(std::string("GET /zo/tunnel HTTP/1.0\r\nHost: localhost\r\nUser-Agent: probe\r\n"
                             "Upgrade: QRTP/1.1\r\nConnection: Upgrade\r\n\r\n"));
    EXPECT_EQ(client.readHead().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    client.write(Bytes{0x09, 0x00, 0x00});
    EXPECT_EQ(client.readExactly(4), (Bytes{0x07, 0x00, 0x01, 0x09}));
    // What is read is added to seen, so a failure message shows the log up to that point.
    EXPECT_TRUE(readUntilLine(errors.readEnd(), "received type 9 on channel 0", seen)) << seen;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(platform::waitForProcess(pid, RawTlsClient::kWaitMs, &code));
    // Exit code 0 shows that the program handled the signal and ended by itself instead of being
    // killed by it.
    EXPECT_EQ(code, 0);
    // The last lines are collected after the exit, when nothing more can be written.
    seen += errors.readAll();
    EXPECT_NE(seen.find("testap: stopped"), std::string::npos) << seen;
    EXPECT_EQ(client.readEnd(), RawTlsClient::Read::EndOfStream);
}

TEST(TestApProgram, ServesTheFolderAndAnswersLogouts) {
    const std::filesystem::path folder = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "testap-docs";
    std::filesystem::create_directories(folder / "configs");
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before the program starts.
    std::ofstream(folder / "configs" / "corp.xml") << "<corp/>";
    std::ofstream(folder / "client.ezo") << "cat";
    ChildOutput errors;
    std::string seen;
    const auto [pid, port] =
        startProgram(folder.string(), {"--parts", "--logout-status", "500"}, errors, seen);
    ASSERT_NE(pid, 0) << testApProgramPath();
    ASSERT_GT(port, 0) << seen;

    RawTlsClient client;
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(port), (folder / "ca.pem").string()));
    client.write(std::string("GET /zo/tunnel HTTP/1.0\r\nHost: localhost\r\nUpgrade: QRTP/1.1\r\n"
                             "Connection: Upgrade\r\n\r\n"));
    EXPECT_EQ(client.readHead().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    // The lengths are given because the payloads contain zero bytes, at which a plain literal
    // would be cut off. Here 4 + 1 + 6 + 1 + 1 is 13.
    const std::string corp("corp\0Ambrel\0\x01", 13);
    const std::string catalogue("/zo/client.ezo\0Ambrel\0", 22);
    const std::string outside("../corp\0Ambrel\0\x01", 16);
    // The three requests use different channels, and each answer must come back on its own. "corp"
    // is served from configs/corp.xml and "/zo/client.ezo" from client.ezo, both with a leading 0
    // byte before the file's contents. The name with "../" gets an alert of type 8 instead.
    client.write(programFrame(5, 22, Bytes(corp.begin(), corp.end())));
    client.write(programFrame(6, 25, Bytes(catalogue.begin(), catalogue.end())));
    client.write(programFrame(7, 22, Bytes(outside.begin(), outside.end())));
    EXPECT_EQ(client.readRecord(), (testap::ApRecord{5, 24, {0, '<', 'c', 'o', 'r', 'p', '/', '>'}}));
    EXPECT_EQ(client.readRecord(), (testap::ApRecord{6, 26, {0, 'c', 'a', 't'}}));
    EXPECT_EQ(client.readRecord(),
              (testap::ApRecord{7, 8, testap::alertPayload(1032026, "No such configuration")}));

    // The logout uses a second connection while the first is still open. Its status is the 500
    // given on the command line.
    RawTlsClient logout;
    ASSERT_TRUE(logout.connect(static_cast<uint16_t>(port), (folder / "ca.pem").string()));
    logout.write(std::string("GET /zo/logout HTTP/1.1\r\nHost: localhost\r\nUser-Agent: Ambrel\r\n"
                             "Cookie: ZOSID=secret-s; ZOAK=secret-k\r\n\r\n"));
    EXPECT_EQ(logout.readHead().rfind("HTTP/1.1 500 ", 0), 0u);
    EXPECT_TRUE(readUntilLine(errors.readEnd(), "cookies: ZOSID, ZOAK", seen)) << seen;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(platform::waitForProcess(pid, RawTlsClient::kWaitMs, nullptr));
    seen += errors.readAll();
    // Both cookie values start with "secret", so one search over the whole log shows that names
    // are logged but values are not.
    EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
}

// The exit codes fall into three groups: 0 for help, 2 for arguments the program does not accept,
// and 1 when it fails with arguments that are well formed.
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
    // Closing flushes the text to disk, so the program finds the unusable chain and not an empty
    // file.
    std::fclose(chain);
    EXPECT_EQ(runToEnd({"testap", "--config", folder, "--listen", "127.0.0.1:0"}), 1);
}

} // namespace
