// test-label: root
// Real redirection through the real program, in three networks (RemoteNetworkBed): the installed
// ambrel, headless as nobody, loads a qrtp:// link to the remote network's configuration; its
// driver set-up has the installed service install and start the driver daemon the install ships,
// whose redirection lasts only as long as the program controls it.
#include "app/program/InstalledAmbrel.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/RemoteNetworkBed.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RedirectionTable.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/network/EtcOverlay.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/ChildProcesses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// How the daemon ends under a live session: killed (pid 1 reaps at once here: the service does),
// killed again once the first revival serves, at least 3 s after the first kill, or stopped in
// order; and root starting the same command at once, as a unit's restart does.
struct DaemonEnd {
    const char* name;
    int signal;
    bool twice;
    bool rootStarts;
};

class AmbrelRedirectionAcrossAnEnd : public AmbrelRedirectionRoot,
                                     public testing::WithParamInterface<DaemonEnd> {
protected:
    void TearDown() override {
        stopProbing();
        if (rootsDaemon > 0) {
            kill(rootsDaemon, SIGTERM);
            waitpid(rootsDaemon, nullptr, 0);
        }
        AmbrelRedirectionRoot::TearDown();
    }

    // Another user's connection to the web resource and datagram to the resolver every 100 ms,
    // until killed; each socket is closed after its try.
    void startProbing() {
        prober = drivertest::forkAs(kUser, kUser, [] {
            sockaddr_in web{AF_INET, htons(80), {}, {}};
            sockaddr_in dns{AF_INET, htons(endtoend::RemoteNetworkBed::kDnsPort), {}, {}};
            inet_pton(AF_INET, testnet::ThreeNetworks::kWebAddress, &web.sin_addr);
            inet_pton(AF_INET, testnet::ThreeNetworks::kDnsAddress, &dns.sin_addr);
            for (;;) {
                const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                const int udp = socket(AF_INET, SOCK_DGRAM, 0);
                connect(tcp, reinterpret_cast<const sockaddr*>(&web), sizeof web);
                sendto(udp, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&dns), sizeof dns);
                pollfd entry{tcp, POLLOUT, 0};
                poll(&entry, 1, 100);
                close(tcp);
                close(udp);
            }
            return 0;
        });
        ASSERT_GT(prober, 0);
    }

    void stopProbing() {
        if (prober > 0) {
            kill(prober, SIGKILL);
            waitpid(prober, nullptr, 0);
        }
        prober = -1;
    }

    // The daemon's command as root runs it again, in its environment; its pid.
    static pid_t startAsRoot(const std::vector<std::string>& command, const std::vector<std::string>& env) {
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        pid_t pid = -1;
        return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
    }

    // The NUL-separated words of a /proc file of the process.
    static std::vector<std::string> wordsOf(const std::string& pid, const char* file) {
        std::istringstream text(fileText("/proc/" + pid + "/" + file));
        std::vector<std::string> words;
        for (std::string word; std::getline(text, word, '\0');)
            words.push_back(word);
        return words;
    }

    pid_t prober = -1;
    pid_t rootsDaemon = -1;
};

INSTANTIATE_TEST_SUITE_P(Ends, AmbrelRedirectionAcrossAnEnd,
                         testing::Values(DaemonEnd{"Killed", SIGKILL, false, false},
                                         DaemonEnd{"KilledTwice", SIGKILL, true, false},
                                         DaemonEnd{"KilledThenRootStarts", SIGKILL, false, true},
                                         DaemonEnd{"Stopped", SIGTERM, false, false},
                                         DaemonEnd{"StoppedThenRootStarts", SIGTERM, false, true}),
                         [](const testing::TestParamInfo<DaemonEnd>& info) {
                             return std::string(info.param.name);
                         });

// However the daemon ends, the program's redirection comes back, and meanwhile nothing another
// user sends to the resources leaves on the outer interface.
TEST_P(AmbrelRedirectionAcrossAnEnd, RedirectionComesBackAndNothingLeavesDirectly) {
    const DaemonEnd end = GetParam();
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"nft", "add", "table", "ip", "probe"},
             {"nft", "add", "chain", "ip", "probe", "post",
              "{ type filter hook postrouting priority 300; policy accept; }"},
             {"nft", "add", "rule", "ip", "probe", "post", "oifname", "ca", "ip", "daddr", "10.20.0.0/16",
              "counter"},
             {"nft", "add", "rule", "ip", "probe", "post", "oifname", "ca", "ip", "daddr", "10.20.0.0/16",
              "meta", "l4proto", "udp", "counter"},
             {"nft", "add", "rule", "ip", "probe", "post", "oifname", "ca", "ip", "daddr", "10.20.0.0/16",
              "meta", "skuid", "0", "counter"},
         })
        ASSERT_EQ(programOutput(command), "") << command[3] << " " << command[4];
    programs.run({"-noupdatecheck", "-dontwarnonlink", bed.link()});
    ASSERT_TRUE(programs.output.waitFor(kLoaded, 0, kPatience)) << programs.output.output();
    ASSERT_TRUE(drivertest::redirectionTableBecomes(true));
    ASSERT_NO_FATAL_FAILURE(startProbing());
    const std::string first = daemonPid();
    ASSERT_FALSE(first.empty());
    const std::vector<std::string> command = wordsOf(first, "cmdline");
    const std::vector<std::string> environment = wordsOf(first, "environ");
    ASSERT_FALSE(command.empty());
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(std::stoi(first), end.signal), 0);
    if (end.rootStarts) {
        rootsDaemon = startAsRoot(command, environment);
        ASSERT_GT(rootsDaemon, 0);
    }
    std::string serving = first;
    const auto revived = [&] {
        const std::string now = daemonPid();
        if (now.empty() || now == serving || !drivertest::redirectionTableBecomes(true))
            return false;
        serving = now;
        return true;
    };
    if (end.twice) {
        ASSERT_TRUE(quillontest::eventually([&] {
            return std::chrono::steady_clock::now() - ended >= std::chrono::seconds(3) && revived();
        })) << programs.output.output();
        ASSERT_EQ(kill(std::stoi(serving), SIGKILL), 0);
    }
    ASSERT_TRUE(quillontest::eventually(revived)) << programs.output.output();
    // Only across the gap: its tries would else queue the download behind them.
    stopProbing();
    userFetches();
    EXPECT_EQ(drivertest::packetsCounted("probe", "post"), 0u)
        << "packets to the resources left directly:\n"
        << programOutput({"nft", "list", "chain", "ip", "probe", "post"});
    EXPECT_EQ(programs.end(), 0);
    EXPECT_TRUE(drivertest::redirectionTableBecomes(false));
}

} // namespace
