// test-label: root
// Real redirection of unmodified programs, end to end, in three networks (RemoteNetworkBed): the
// driver daemon runs in the client's network C, and the session controller, as nobody with the
// controller group (setpriv), loads the configuration of testap in A whose resources lie in the
// remote network R. Programs of another user then reach R through the tunnels only, since A does
// not forward.
#include "fixtures/ap/RemoteNetworkBed.h"
#include "fixtures/driver/zoclientd/RedirectionTable.h"
#include "fixtures/driver/zoclientd/ZoclientdProcess.h"
#include "fixtures/network/PacketCapture.h"
#include "fixtures/network/ProgramInNamespace.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunAsUser.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testnet::ProgramInNamespace;
using testnet::ThreeNetworks;

constexpr uid_t kController = 65534;
constexpr gid_t kControllerGroup = 4251;
constexpr uid_t kUser = 4252;
// curl's exit code when its time ran out.
constexpr int kCurlTimedOut = 28;

std::string sha256(const fs::path& path) {
    const std::string sum = programOutput({"sha256sum", path.string()});
    return sum.substr(0, sum.find(' '));
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

class RealRedirectionRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, the driver daemon and other users";
        root = fs::path(std::getenv("AMBREL_ROOT"));
        ASSERT_EQ(chmod(root.c_str(), 0711), 0);
        ASSERT_EQ(bed.start(root / "world"), "");
        daemon = std::make_unique<drivertest::ZoclientdProcess>(
            std::vector<std::string>{"--group", std::to_string(kControllerGroup)});
        ASSERT_TRUE(daemon->ready());
        ASSERT_EQ(bed.prepareController(kController), "");
        const fs::path user = root / "user";
        fs::create_directories(user);
        ASSERT_EQ(chown(user.c_str(), kUser, kUser), 0);
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "--- the session's log:\n"
                      << (session ? session->log() : "") << "--- testap's log:\n"
                      << bed.accessPointLog();
        }
        session.reset();
        daemon.reset();
    }

    // The session controller as nobody with the controller group, loading the configuration.
    void load() {
        session = bed.startSession(kController, kControllerGroup);
        ASSERT_NE(session->count("loaded "), 0u) << session->log();
    }

    UserRun curl(uid_t uid, gid_t gid, const std::string& url, int seconds = 30) {
        return curlAsUser(uid, gid, url, (root / "user" / "got").string(), seconds);
    }

    fs::path root;
    endtoend::RemoteNetworkBed bed;
    std::unique_ptr<drivertest::ZoclientdProcess> daemon;
    std::unique_ptr<ProgramInNamespace> session;
};

TEST_F(RealRedirectionRoot, RootsAndTheControllersConnectionsAreNeverRedirected) {
    load();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(drivertest::redirectionTableBecomes(true));
    const std::string url = "http://" + std::string(ThreeNetworks::kWebAddress) + "/file";
    EXPECT_EQ(curl(0, 0, url, 2).code, kCurlTimedOut)
        << "root's traffic goes its own way, which A does not forward";
    EXPECT_EQ(curl(kController, kControllerGroup, url, 2).code, kCurlTimedOut);
    EXPECT_EQ(bed.accessPointLog().find("received type 17 "), std::string::npos)
        << "no tunnel connection was asked for";
    EXPECT_EQ(session->finish(), 0) << session->log();
    EXPECT_TRUE(drivertest::redirectionTableBecomes(false)) << "the controller's end closed the device";
}

// The application's connection reaches the tunnel's listener from the daemon with the redirect
// header first: type 0x12, length 16, the address and port curl asked for, curl's pid.
TEST_F(RealRedirectionRoot, AnotherUsersCurlGetsTheFileThroughTheTunnelUntilUnloaded) {
    load();
    ASSERT_FALSE(HasFatalFailure());
    testnet::PacketCapture capture(nullptr, "lo", "tcp", (root / "lo.pcap").string());
    ASSERT_TRUE(capture.started());
    const fs::path got = root / "user" / "got";
    const UserRun fetched = endtoend::RemoteNetworkBed::fetch(kUser, got.string());
    ASSERT_EQ(fetched.code, 0) << fetched.output;
    EXPECT_EQ(sha256(got), sha256(root / "world" / "site" / "file"));
    EXPECT_TRUE(fileText(got) == bed.served()) << "the bytes differ";

    const uint16_t curlPort = static_cast<uint16_t>(std::stoul(fetched.output));
    std::vector<uint8_t> header;
    for (const testnet::TcpSegment& segment : testnet::PacketCapture::tcpSegments(capture.finish()))
        if (header.empty() && segment.source >> 24 == 127 && segment.sourcePort == curlPort &&
            !segment.payload.empty())
            header = segment.payload;
    ASSERT_GE(header.size(), 19u);
    const uint32_t pid = static_cast<uint32_t>(fetched.pid);
    const std::vector<uint8_t> wanted{0x12,
                                      0x00,
                                      0x10,
                                      0x0a,
                                      0x14,
                                      0x01,
                                      0x07,
                                      0x00,
                                      0x50,
                                      static_cast<uint8_t>(pid >> 24),
                                      static_cast<uint8_t>(pid >> 16),
                                      static_cast<uint8_t>(pid >> 8),
                                      static_cast<uint8_t>(pid)};
    EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.begin() + 13), wanted);

    ASSERT_TRUE(session->tell("unload"));
    ASSERT_TRUE(session->waitFor("unloaded"));
    EXPECT_EQ(endtoend::RemoteNetworkBed::fetch(kUser, got.string(), 3).code, kCurlTimedOut);
}

TEST_F(RealRedirectionRoot, DigReachesTheRemoteResolverThroughTheUdpTunnel) {
    load();
    ASSERT_FALSE(HasFatalFailure());
    const UserRun dig = endtoend::RemoteNetworkBed::digRemote(kUser);
    EXPECT_EQ(dig.code, 0) << dig.output;
    EXPECT_TRUE(
        endtoend::RemoteNetworkBed::answered(dig.output, "dns.remote.test", ThreeNetworks::kDnsAddress))
        << dig.output;
}

// Queries to any server on port 53, dig's and glibc's own resolver's (resolv.conf bind-mounted in a
// mount namespace of its own), are answered by the DNS proxy as if from that server.
TEST_F(RealRedirectionRoot, TheDnsProxyAnswersQueriesSentToAnyServer) {
    load();
    ASSERT_FALSE(HasFatalFailure());
    const std::string name = endtoend::RemoteNetworkBed::kRemoteName;
    const UserRun dig = runAsUser(kUser, kUser, {"dig", "@192.0.2.53", "+time=10", "+tries=1", name});
    EXPECT_EQ(dig.code, 0) << dig.output;
    EXPECT_TRUE(endtoend::RemoteNetworkBed::answered(dig.output, name, ThreeNetworks::kWebAddress))
        << dig.output;
    EXPECT_NE(dig.output.find("SERVER: 192.0.2.53#53(192.0.2.53)"), std::string::npos) << dig.output;

    const fs::path resolver = root / "resolv.conf";
    std::ofstream(resolver) << "nameserver 192.0.2.53\noptions timeout:10 attempts:1\n";
    ASSERT_EQ(chmod(resolver.c_str(), 0644), 0);
    ProgramInNamespace getent(nullptr, {"unshare", "--mount", "--", "sh", "-c",
                                        "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                        resolver.string(), "setpriv", "--reuid=" + std::to_string(kUser),
                                        "--regid=" + std::to_string(kUser), "--clear-groups", "--", "getent",
                                        "hosts", name});
    EXPECT_EQ(getent.finish(), 0) << getent.log();
    EXPECT_NE(getent.log().find(ThreeNetworks::kWebAddress), std::string::npos) << getent.log();
}

TEST_F(RealRedirectionRoot, AFirewallDenialResetsTheConnectionAndNothingReachesTheRemoteNetwork) {
    load();
    ASSERT_FALSE(HasFatalFailure());
    testnet::PacketCapture remote(&bed.networks().remote(), "ra", "net 10.20.3.0/24",
                                  (root / "remote.pcap").string());
    ASSERT_TRUE(remote.started());
    const UserRun denied =
        curl(kUser, kUser, "http://" + std::string(ThreeNetworks::kDeniedAddress) + ":8080/", 20);
    EXPECT_TRUE(denied.code == 7 || denied.code == 56) << "reset, not " << denied.code;
    EXPECT_TRUE(remote.finish().empty());
}

// A rule that names a program holds for another user's copy of it: the controller, as the member,
// may not read what that user's process runs, and learns it from the daemon.
TEST_F(RealRedirectionRoot, ARuleNamingAProgramHoldsForAnotherUsersCopyOfIt) {
    const fs::path folder = root / "user" / "named-by-rule";
    fs::create_directories(folder);
    const fs::path named = folder / "curl";
    fs::copy_file(platform::findProgram("curl"), named);
    ASSERT_EQ(chmod(named.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chown(named.c_str(), kUser, kUser), 0);
    load();
    ASSERT_FALSE(HasFatalFailure());
    const std::string url = "http://10.20.5.7:8080/";
    const UserRun denied = runAsUser(kUser, kUser, {named.string(), "-s", "--max-time", "20", url});
    EXPECT_TRUE(denied.code == 7 || denied.code == 56) << "reset, not " << denied.code;
    EXPECT_EQ(curl(kUser, kUser, url, 2).code, kCurlTimedOut) << "the rule names no other program";
}

} // namespace
