// test-label: root
// Real redirection of unmodified programs, end to end, in three networks (RemoteNetworkBed): the
// driver daemon runs in the client's network C, and the session controller, as nobody with the
// controller group (setpriv), loads the configuration of testap in A whose resources lie in the
// remote network R. Programs of another user then reach R through the tunnels only, since A does
// not forward.
#include "fixtures/ap/RemoteNetworkBed.h"
#include "fixtures/driver/RedirectionTable.h"
#include "fixtures/driver/ZoclientdProcess.h"
#include "fixtures/network/ProgramInNamespace.h"
#include "fixtures/process/RunAsUser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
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

} // namespace
