// test-label: root
// The quillon program under a descriptor limit such as a service manager sets, flooded by local
// users.
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "fixtures/privileged/QuillonProgram.h"
#include "fixtures/privileged/TestSecretFile.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/support/HeldConnections.h"
#include "quillon/support/ServedClient.h"

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

using quillontest::connectLoopback;
using quillontest::eventually;
using quillontest::firstReply;
using quillontest::HeldConnections;

constexpr uint16_t kDescriptorsClientPort = 11325;
constexpr uint16_t kDescriptorsConsolePort = 11326;

// The numbers of the descriptors a process has open.
std::vector<int> openFiles(pid_t pid) {
    std::vector<int> numbers;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(
        opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()), closedir);
    while (const dirent* entry = folder ? readdir(folder.get()) : nullptr) {
        if (entry->d_name[0] != '.')
            numbers.push_back(std::stoi(entry->d_name));
    }
    return numbers;
}

// How many of the numbers below limit are in use.
int usedBelow(const std::vector<int>& numbers, int limit) {
    return static_cast<int>(
        std::count_if(numbers.begin(), numbers.end(), [&](int fd) { return fd < limit; }));
}

// User and system CPU time of the process, in clock ticks.
long cpuTicks(pid_t pid) {
    const std::string text = quillontest::procText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index < 14; ++index)
        rest >> field;
    rest >> user >> system;
    return user + system;
}

class QuillonDescriptorsRoot : public testnet::NamespaceTest {
protected:
    // The program serves the test program run by root, as it serves the client.
    void SetUp() override {
        testnet::NamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        platform::HKEY key = nullptr;
        ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key),
                  platform::kRegSuccess);
        platform::regSetStringValue(key, "ClientProgram",
                                    platform::executablePath(platform::currentProcessId()));
        platform::regSetStringValue(key, "ClientGroup", "root");
        platform::regCloseKey(key);
        ASSERT_TRUE(writeTestSecretFile());
        // Started with a soft limit far below the hard one, as desktops and service managers do.
        rlimit own{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
        hardLimit = own.rlim_max;
        rlimit low = own;
        low.rlim_cur = std::min<rlim_t>(256, own.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        const bool started = program.start();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
        ASSERT_TRUE(started);
        ASSERT_TRUE(program.waitForNotice("READY=1"));
    }
    // The program's soft descriptor limit.
    bool limitFiles(rlim_t soft) {
        rlimit files{};
        if (prlimit(program.pid(), RLIMIT_NOFILE, nullptr, &files) != 0)
            return false;
        files.rlim_cur = soft;
        return prlimit(program.pid(), RLIMIT_NOFILE, &files, nullptr) == 0;
    }
    static void expectClientServed() {
        auto client = quillontest::authenticatedClient(kDescriptorsClientPort);
        quillontest::expectServed(*client, 9);
    }

    QuillonProgram program;
    rlim_t hardLimit = 0;
};

TEST_F(QuillonDescriptorsRoot, TheSoftLimitIsRaisedToTheHardLimitAtStart) {
    rlimit files{};
    ASSERT_EQ(prlimit(program.pid(), RLIMIT_NOFILE, nullptr, &files), 0);
    EXPECT_EQ(files.rlim_cur, hardLimit);
    EXPECT_EQ(files.rlim_max, hardLimit);
}

TEST_F(QuillonDescriptorsRoot, AThousandHeldConsoleConnectionsLeaveTheClientServed) {
    // The default limit of a service under systemd.
    ASSERT_TRUE(limitFiles(1024));
    HeldConnections nobody(65534, [](std::vector<int>& held) {
        for (int index = 0; index < 1100; ++index)
            held.push_back(connectLoopback(kDescriptorsConsolePort, false));
        return std::to_string(std::count_if(held.begin(), held.end(), [](int fd) { return fd >= 0; }));
    });
    EXPECT_EQ(nobody.report(), "1100");
    expectClientServed();
    const int console = connectLoopback(kDescriptorsConsolePort, true);
    EXPECT_EQ(firstReply(console, 12), "O");
    close(console);
}

TEST_F(QuillonDescriptorsRoot, OutOfDescriptorsTheListenersRestAndServeOnceDescriptorsFreeUp) {
    // One console connection first: its end is logged, and a sanitizer build checks that first
    // call with a pipe of its own, which it could not make once descriptors are out.
    // A descriptor the program has open only for a moment (its own start's work, that pipe) may be
    // counted at either end, so the count settles at or below the first one before it is kept.
    const size_t atStart = openFiles(program.pid()).size();
    const int first = connectLoopback(kDescriptorsConsolePort, true);
    EXPECT_EQ(firstReply(first, 12), "O");
    close(first);
    ASSERT_TRUE(eventually([&] { return openFiles(program.pid()).size() <= atStart; }));
    const std::vector<int> before = openFiles(program.pid());
    // Room for exactly four more; the console connections below take them all and more wait.
    int limit = 1;
    while (limit - usedBelow(before, limit) < 4)
        ++limit;
    ASSERT_TRUE(limitFiles(static_cast<rlim_t>(limit)));
    std::vector<int> consoles;
    for (int index = 0; index < 8; ++index)
        consoles.push_back(connectLoopback(kDescriptorsConsolePort, false));
    ASSERT_TRUE(eventually([&] { return usedBelow(openFiles(program.pid()), limit) == limit; }));
    // A listener that keeps failing to accept would spin: a second of it is a second of CPU.
    const long start = cpuTicks(program.pid());
    poll(nullptr, 0, 1000);
    const long spent = cpuTicks(program.pid()) - start;
    EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 4) << "ticks in one second";
    for (const int fd : consoles)
        close(fd);
    // Free again: every waiting connection taken and closed (a moment's descriptor may have been
    // among those counted before).
    ASSERT_TRUE(eventually([&] {
        return quillontest::listenerQueue(kDescriptorsConsolePort) == 0 &&
               openFiles(program.pid()).size() <= before.size();
    }));
    expectClientServed();
}

} // namespace
