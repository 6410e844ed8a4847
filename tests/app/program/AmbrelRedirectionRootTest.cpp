// test-label: root
// Real redirection through the real program, in three networks (RemoteNetworkBed): the installed
// ambrel, headless as nobody, loads a qrtp:// link to the remote network's configuration; its
// driver set-up has the installed service install and start the driver daemon the install ships,
// whose redirection lasts only as long as the program controls it.
#include "app/program/InstalledAmbrel.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/RemoteNetworkBed.h"
#include "fixtures/driver/zoclientd/RedirectionTable.h"
#include "fixtures/network/EtcOverlay.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/ChildProcesses.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace programtest;

// Another user, whose programs are redirected.
constexpr uid_t kUser = 4253;
constexpr const char* kProgramGroup = "ambrel-direct";
constexpr const char* kControllerClients = "ambrel-clients";

gid_t programGroupId(const char* name) {
    const group* found = getgrnam(name);
    return found != nullptr ? found->gr_gid : static_cast<gid_t>(-1);
}

// The daemon's sockets that relay something: all but its listeners and its transparent socket.
std::vector<std::string> daemonRelays(const std::string& daemon) {
    std::vector<std::string> relays;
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
        if (state != "LISTEN" && !(kind == "udp" && local.rfind("127.0.0.1:", 0) == 0))
            relays.push_back(line);
    }
    return relays;
}

// The effective group of a process, from its status.
gid_t effectiveGroupOf(int process) {
    std::istringstream status(fileText("/proc/" + std::to_string(process) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Gid:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(4));
        gid_t real = 0;
        gid_t effective = 0;
        fields >> real >> effective;
        return effective;
    }
    return static_cast<gid_t>(-1);
}

class AmbrelRedirectionRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, the service and other users";
        // The machine's groups as a package's installation leaves them, in an overlay of the test's
        // own: the installed program's memberless group, and a client group with nobody in it, so
        // that only the installed program's group keeps its sockets from being redirected.
        ASSERT_EQ(testnet::overlayEtc((programs.root / "etc-overlay").string()), "");
        ASSERT_EQ(programOutput({"groupadd", "--system", kProgramGroup}), "");
        ASSERT_EQ(programOutput({"groupadd", kControllerClients}), "");
        ASSERT_EQ(programOutput({"usermod", "--append", "--groups", kControllerClients, "nobody"}), "");
        ASSERT_EQ(bed.start(programs.root / "world"), "");
        programs.install();
        ASSERT_FALSE(HasFatalFailure());
        programs.configure(kControllerClients, {});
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

    // The driver daemon the install runs: its first process id, "" when none runs (a killed one
    // left as a zombie has no command line to match).
    std::string daemonPid() const {
        const std::string pids =
            programOutput({"pgrep", "-f", (programs.root / "machine" / "drivers").string()});
        return pids.substr(0, pids.find('\n'));
    }

    // A user's download through the remote network's resource, checked byte for byte.
    void userFetches() {
        const fs::path user = programs.root / "user";
        fs::create_directories(user);
        ASSERT_EQ(chown(user.c_str(), kUser, kUser), 0);
        const UserRun fetched = endtoend::RemoteNetworkBed::fetch(kUser, (user / "got").string());
        EXPECT_EQ(fetched.code, 0) << fetched.output;
        EXPECT_TRUE(fileText(user / "got") == bed.served()) << "the bytes differ";
    }

    InstalledAmbrel programs{fs::path(std::getenv("AMBREL_ROOT"))};
    endtoend::RemoteNetworkBed bed;
};

TEST_F(AmbrelRedirectionRoot, TheProgramsDriverRedirectsWhileItRunsAndLeavesNothingBehind) {
    const std::string rules = testnet::ipOutput({"rule", "list"});
    programs.run({"-noupdatecheck", "-dontwarnonlink", bed.link()});
    ASSERT_TRUE(programs.output.waitFor(kLoaded, 0, kPatience)) << programs.output.output();
    EXPECT_TRUE(drivertest::redirectionTableBecomes(true));
    // The installed program runs in its memberless group, whose sockets the table lets pass.
    const gid_t direct = programGroupId(kProgramGroup);
    struct stat installed {};
    ASSERT_EQ(stat(programs.ambrel.c_str(), &installed), 0);
    EXPECT_EQ(installed.st_mode & 07777, 02755u);
    EXPECT_EQ(installed.st_gid, direct);
    EXPECT_EQ(effectiveGroupOf(programs.pid), direct);
    EXPECT_NE(programOutput({"nft", "list", "table", "ip", "zoclient"}).find(std::to_string(direct)),
              std::string::npos);
    const std::string daemon = daemonPid();
    ASSERT_FALSE(daemon.empty());
    EXPECT_EQ(daemonRelays(daemon), std::vector<std::string>{}) << "the program's own connections";
    // nobody's other programs are redirected like anyone's.
    const fs::path own = programs.root / "users" / std::to_string(InstalledAmbrel::kNobody);
    const UserRun nobodys =
        endtoend::RemoteNetworkBed::fetch(InstalledAmbrel::kNobody, (own / "got").string());
    EXPECT_EQ(nobodys.code, 0) << nobodys.output;
    EXPECT_TRUE(fileText(own / "got") == bed.served()) << "the bytes differ";
    userFetches();
    const UserRun dig = endtoend::RemoteNetworkBed::digRemote(kUser);
    EXPECT_TRUE(endtoend::RemoteNetworkBed::answered(dig.output, "dns.remote.test",
                                                     testnet::ThreeNetworks::kDnsAddress))
        << dig.output;

    EXPECT_EQ(programs.end(), 0);
    EXPECT_TRUE(drivertest::redirectionTableBecomes(false));
    // Nor the guard that stands for the redirection while no daemon holds it.
    EXPECT_EQ(programOutput({"nft", "list", "tables"}).find("zo_guard"), std::string::npos);
    EXPECT_EQ(testnet::ipOutput({"rule", "list"}), rules);
    // The daemon outlives the program, as a driver does, with its listener and transparent socket,
    // but no relayed connection or datagram flow.
    EXPECT_EQ(daemonRelays(daemon), std::vector<std::string>{});
}

// A daemon killed under the running program is started again by the service at the program's
// request (the program runs as a user), and is activated as before.
TEST_F(AmbrelRedirectionRoot, ADaemonKilledUnderTheProgramIsStartedAgainThroughTheService) {
    programs.run({"-noupdatecheck", "-dontwarnonlink", bed.link()});
    ASSERT_TRUE(programs.output.waitFor(kLoaded, 0, kPatience)) << programs.output.output();
    ASSERT_TRUE(drivertest::redirectionTableBecomes(true));
    const std::string first = daemonPid();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(kill(std::stoi(first), SIGKILL), 0);

    ASSERT_TRUE(quillontest::eventually([&] {
        const std::string now = daemonPid();
        return !now.empty() && now != first;
    })) << programs.output.output();
    EXPECT_TRUE(drivertest::redirectionTableBecomes(true));
    userFetches();
    EXPECT_TRUE(programs.output.waitFor("The driver was started again", 0, kPatience))
        << programs.output.output();

    EXPECT_EQ(programs.end(), 0);
    EXPECT_TRUE(drivertest::redirectionTableBecomes(false));
}

} // namespace
