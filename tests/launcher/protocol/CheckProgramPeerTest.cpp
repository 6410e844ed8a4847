// test-label: peer
// The test check program, unpacked from the archive python's zipfile made, against the serving
// thread: the usual exchange, and the scripted ways a program may misbehave.
#include "launcher/protocol/ProgramPeer.h"
#include "launcher/support/CheckProgram.h"
#include "launcher/support/ServingThread.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CheckProgramPeerTest : public testing::Test {
protected:
    void SetUp() override {
        work = fs::path(platform::Paths::root()) / ("check-" + std::to_string(counter++));
        fs::create_directories(work);
        serving = std::make_unique<ServingThread>();
    }
    void TearDown() override {
        serving.reset();
        if (pid > 0)
            platform::waitForProcess(pid, -1, nullptr);
        pid = 0;
    }

    // Packs the program with its script, unpacks it as the launcher does and starts it.
    void start(const std::string& script) {
        const std::string program = checkprogram::install(
            work.string(), "transcript " + (work / "transcript").string() + "\n" + script);
        ASSERT_NE(program, "");
        platform::LaunchRequest request;
        request.arguments = {program, "-port=" + std::to_string(serving->port())};
        ASSERT_TRUE(platform::launchProcess(request, &pid));
        const int child = pid;
        serving->thread().setPeerCheck([child](int socket) { return socketPeerIsProcess(socket, child); });
        ASSERT_TRUE(serving->thread().start());
    }
    // The program's exit code once it ended.
    int exitCode() {
        int code = -1;
        EXPECT_TRUE(platform::waitForProcess(pid, -1, &code));
        pid = 0;
        return code;
    }
    std::string transcript() const { return checkprogram::transcript((work / "transcript").string()); }

    static inline int counter = 0;
    fs::path work;
    int pid = 0;
    std::unique_ptr<ServingThread> serving;
};

TEST_F(CheckProgramPeerTest, TheUsualExchangeGetsEveryTextAndHandsOnTheResultUntilShutdown) {
    start("usual\n");
    ASSERT_TRUE(serving->waitForResult());
    serving->stop(true);
    EXPECT_EQ(exitCode(), 0) << transcript();
    EXPECT_EQ(serving->results(), std::vector<std::string>{"authmech=Probex&do=login&result=passed"});
    const std::string lines = transcript();
    for (const char* line : {"got 1 10 the policy\n", "got 3 13 the challenge\n", "got 17 9 agent/1.0\n",
                             "got 13 8 shutdown\nclosed\ndone\n"})
        EXPECT_NE(lines.find(line), std::string::npos) << line << " in\n" << lines;
    EXPECT_NE(lines.find(" -port=" + std::to_string(serving->port()) + "\n"), std::string::npos) << lines;
}

struct Misbehaviour {
    const char* name;
    const char* script;
    std::vector<std::string> results;
    int exitCode;
    // The script closes at once after its frames, so whether the server still finds the program
    // alive when it reads them is a matter of timing: it takes those results or none, never others.
    bool mayBeUnseen = false;
};

TEST_F(CheckProgramPeerTest, ScriptedMisbehaviourIsServedOrEndsServing) {
    // A program is only served while it lives (the peer check finds its descriptors), so each
    // script that is to be answered waits for the end of the connection before it ends: on a
    // loaded machine the server may come to its last frames only after the program would be gone.
    const Misbehaviour cases[] = {
        {"split header",
         "connect\nsplit 2\nsend 2\nexpect 1\nsplit 7\nsend 5 a=1\nsend 0\nwait\n",
         {"authmech=Probex&do=login&a=1"},
         0},
        {"long body",
         "connect\nsend 2\nexpect 1\nlong 5 600\nsend 0\nwait\n",
         {"authmech=Probex&do=login&" + std::string(600, 'x')},
         0},
        {"unknown type",
         "connect\nlong 9 5000\nsend 4\nexpect 3\nsend 12 b=%41+\nsend 0\nwait\n",
         {"authmech=Probex&do=login&b=%41+"},
         0},
        {"close mid header",
         "connect\nsend 2\nexpect 1\nsend 5 c=1\nraw \\x00\\x02\\x00\nclose\n",
         {"authmech=Probex&do=login&c=1"},
         0,
         true},
        {"length past the limit", "connect\nheader 5 4294967295 short\nwait\n", {}, 0},
        {"type 0 ends", "connect\nsend 0\nsend 5 late=1\nwait\n", {}, 0},
        {"exit at once", "exit 7\n", {}, 7},
    };
    for (const Misbehaviour& test : cases) {
        SCOPED_TRACE(test.name);
        TearDown();
        SetUp();
        start(test.script);
        EXPECT_EQ(exitCode(), test.exitCode) << transcript();
        // A program that never connected leaves the thread waiting for one.
        serving->stop(false);
        const std::vector<std::string> results = serving->results();
        if (!(test.mayBeUnseen && results.empty())) {
            EXPECT_EQ(results, test.results);
        }
    }
}

} // namespace
