// test-label: peer
// The check program started from the unpacked archive: its argument vector and descriptors, and
// what counts as started (connected, still running after the grace period) and what does not.
#include "launcher/control/NativeClientLauncher.h"

#include "launcher/support/CheckProgram.h"
#include "launcher/support/ServingThread.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kNoGrace{0};
// Far beyond any start: a launch that returns true with it was woken by the connection.
constexpr std::chrono::milliseconds kLongGrace{20000};

class NativeClientLauncherPeerTest : public testing::Test {
protected:
    void SetUp() override {
        work = fs::path(platform::Paths::root()) / "launch";
        fs::create_directories(work);
        transcriptFile = (work / "transcript").string();
    }
    void TearDown() override {
        serving.reset();
        if (launcher && launcher->programId() > 0)
            ::kill(launcher->programId(), SIGTERM);
        launcher.reset();
    }

    std::string install(const std::string& script) {
        return checkprogram::install(work.string(), "transcript " + transcriptFile + "\n" + script);
    }
    // The serving thread on a loopback port, serving only the launched program.
    int serve() {
        serving = std::make_unique<ServingThread>();
        // As the launcher serves it: a program may connect before its start has returned its pid.
        serving->thread().setPeerCheck([this](int socket) { return launcher->isProgramSocket(socket); });
        serving->thread().setProgramConnected([this] { launcher->programConnected(); });
        EXPECT_TRUE(serving->thread().start());
        return serving->port();
    }

    fs::path work;
    std::string transcriptFile;
    std::unique_ptr<NativeClientLauncher> launcher;
    std::unique_ptr<ServingThread> serving;
};

TEST_F(NativeClientLauncherPeerTest, AConnectedProgramIsStartedWithItsPortAndNothingOfOurs) {
    launcher = std::make_unique<NativeClientLauncher>(kLongGrace);
    const std::string program = install("usual\n");
    ASSERT_NE(program, "");
    const int port = serve();
    // A descriptor of ours the program must not get.
    std::ofstream open((work / "ours").string());
    EXPECT_TRUE(launcher->launchNativeClient(program, port));
    EXPECT_TRUE(launcher->isLaunched());
    const int pid = launcher->programId();
    EXPECT_TRUE(launcher->launchNativeClient(program, port)) << "already running";
    EXPECT_EQ(launcher->programId(), pid) << "not started twice";
    ASSERT_TRUE(serving->waitForResult());
    EXPECT_EQ(serving->results(), std::vector<std::string>{"authmech=Probex&do=login&result=passed"});
    serving->stop(true);
    int code = -1;
    ASSERT_TRUE(platform::waitForProcess(pid, -1, &code));
    EXPECT_EQ(code, 0);
    launcher.reset();
    const std::string lines = checkprogram::transcript(transcriptFile);
    EXPECT_NE(lines.find("argv " + program + " -port=" + std::to_string(port) + "\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("fds 0=/dev/null 1=/dev/null 2=/dev/null\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("got 13 8 shutdown\nclosed\ndone\n"), std::string::npos) << lines;
}

struct Start {
    const char* name;
    const char* script;
    std::chrono::milliseconds grace;
    bool started;
};

TEST_F(NativeClientLauncherPeerTest, StartedWhenStillRunningAfterTheGracePeriodOrConnected) {
    const Start cases[] = {
        {"exits at once", "exit 0\n", kLongGrace, false},
        {"fails at once", "exit 9\n", kLongGrace, false},
        {"never connects but runs", "linger 600000\n", kNoGrace, true},
        {"connects, then lingers", "connect\nlinger 600000\n", kLongGrace, true},
    };
    for (const Start& test : cases) {
        SCOPED_TRACE(test.name);
        TearDown();
        launcher = std::make_unique<NativeClientLauncher>(test.grace);
        const std::string program = install(test.script);
        ASSERT_NE(program, "");
        const int port = serve();
        EXPECT_EQ(launcher->launchNativeClient(program, port), test.started);
        EXPECT_EQ(launcher->isLaunched(), test.started);
    }
}

TEST_F(NativeClientLauncherPeerTest, AMissingProgramIsNotStarted) {
    launcher = std::make_unique<NativeClientLauncher>(kLongGrace);
    EXPECT_FALSE(launcher->launchNativeClient((work / "none/ProbexWindows.exe").string(), 11250));
    EXPECT_FALSE(launcher->isLaunched());
    EXPECT_EQ(launcher->programId(), 0);
}

} // namespace
