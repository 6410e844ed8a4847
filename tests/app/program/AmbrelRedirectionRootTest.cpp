// test-label: root
// Real redirection through the real program, in three networks (RemoteNetworkBed): the installed
// ambrel, headless as nobody, loads a qrtp:// link to the remote network's configuration; its
// driver set-up has the installed service install and start the driver daemon the install ships,
// whose redirection lasts only as long as the program controls it.
#include "app/program/InstalledAmbrel.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/RemoteNetworkBed.h"
#include "fixtures/driver/RedirectionTable.h"
#include "fixtures/network/TestNetwork.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace programtest;

// Another user, whose programs are redirected.
constexpr uid_t kUser = 4253;

class AmbrelRedirectionRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, the service and other users";
        ASSERT_EQ(bed.start(programs.root / "world"), "");
        programs.install();
        ASSERT_FALSE(HasFatalFailure());
        // nobody's group: the controller's sockets are never redirected.
        programs.configure("nogroup", {});
        ASSERT_FALSE(HasFatalFailure());
        const std::string answers = (programs.root / "answers.txt").string();
        fs::copy_file(sourcetree::folder() + "/data/demo/answers.txt", answers);
        programs.prepareNobody(answers, bed.caFile());
        ASSERT_FALSE(HasFatalFailure());
        programs.startService();
    }
    void TearDown() override {
        programs.finish(HasFailure());
        if (HasFailure())
            std::cerr << "--- testap's log:\n" << bed.accessPointLog();
    }

    InstalledAmbrel programs{fs::path(std::getenv("AMBREL_ROOT"))};
    endtoend::RemoteNetworkBed bed;
};

TEST_F(AmbrelRedirectionRoot, TheProgramsDriverRedirectsWhileItRunsAndLeavesNothingBehind) {
    const std::string rules = testnet::ipOutput({"rule", "list"});
    programs.run({"-noupdatecheck", "-dontwarnonlink", bed.link()});
    ASSERT_TRUE(programs.output.waitFor(kLoaded, 0, kPatience)) << programs.output.output();
    EXPECT_TRUE(drivertest::redirectionTableBecomes(true));
    const fs::path user = programs.root / "user";
    fs::create_directories(user);
    ASSERT_EQ(chown(user.c_str(), kUser, kUser), 0);
    const UserRun fetched = endtoend::RemoteNetworkBed::fetch(kUser, (user / "got").string());
    EXPECT_EQ(fetched.code, 0) << fetched.output;
    EXPECT_TRUE(fileText(user / "got") == bed.served()) << "the bytes differ";
    const UserRun dig = endtoend::RemoteNetworkBed::digRemote(kUser);
    EXPECT_TRUE(endtoend::RemoteNetworkBed::answered(dig.output, "dns.remote.test",
                                                     testnet::ThreeNetworks::kDnsAddress))
        << dig.output;

    EXPECT_EQ(programs.end(), 0);
    EXPECT_TRUE(drivertest::redirectionTableBecomes(false));
    EXPECT_EQ(testnet::ipOutput({"rule", "list"}), rules);
    // The daemon outlives the program, as a driver does, with its listener and transparent socket,
    // but no relayed connection or datagram flow.
    std::string daemon = programOutput({"pgrep", "-f", (programs.root / "machine" / "drivers").string()});
    daemon = daemon.substr(0, daemon.find('\n'));
    ASSERT_FALSE(daemon.empty());
    std::istringstream sockets(programOutput({"ss", "-tuanpH"}));
    for (std::string line; std::getline(sockets, line);) {
        if (line.find("pid=" + daemon + ",") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string kind;
        std::string state;
        std::string local;
        std::string ignored;
        fields >> kind >> state >> ignored >> ignored >> local;
        EXPECT_TRUE(state == "LISTEN" || (kind == "udp" && local.rfind("127.0.0.1:", 0) == 0)) << line;
    }
}

} // namespace
