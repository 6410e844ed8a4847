// test-label: root
// Commands run by the service for a client over its protocol: exit codes, failed starts, time-outs,
// no shell, connections that go away, the service's stop, and no child left as a zombie.
#include "quillon/execute/HelperExecute.h"
#include "quillon/server/HelperCommand.h"

#include "quillon/ChildProcesses.h"
#include "quillon/ServiceRequests.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

using namespace quillontest;

namespace {

// The fields stand in the order in which the reply carries them after its header.
struct ExecuteAnswer {
    uint32_t requestId = 0;
    uint32_t exitCode = 0;
    std::string errorText;
};

ExecuteAnswer answerOf(const std::vector<uint8_t>& frame) {
    ExecuteAnswer answer;
    // An empty frame means the connection ended or the read timed out. The failure has to be
    // recorded here, because the zeros returned would otherwise pass for exit code 0.
    if (frame.empty()) {
        ADD_FAILURE() << "no answer";
        return answer;
    }
    QRTPMessage reply(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(reply.type(), HELPER_MSG_REPLY);
    const char* text = nullptr;
    reply.readInt32(&answer.requestId);
    reply.readInt32(&answer.exitCode);
    reply.readString(&text);
    answer.errorText = text;
    return answer;
}

// The order of the writes is the layout of the request: id, time-out in milliseconds, command
// line.
std::vector<uint8_t> executeRequest(uint32_t requestId, uint32_t timeoutMs, const std::string& commandLine) {
    QRTPMessage request(HELPER_MSG_EXECUTE);
    request.writeInt32(requestId).writeInt32(timeoutMs).writeString(commandLine.c_str());
    return bytesOf(request);
}

// This looks at every child of the test process, whatever its name. The service collects a child
// on its own time, so tests poll this through eventually().
bool noZombie() {
    for (const ChildProcess& child : childProcesses()) {
        if (child.state == 'Z')
            return false;
    }
    return true;
}

class HelperExecuteRoot : public ServiceRequestTest {
protected:
    void TearDown() override {
        // The service starts its commands as children of the test process, so they can be waited
        // for here. Tests count the sleeps exactly, and one left over would spoil the count of the
        // next test.
        ServiceRequestTest::TearDown();
        // The sleeps a test left running.
        for (const ChildProcess& child : childrenNamed("sleep")) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }

    // The next frame is taken as the answer, so this fits only when no other request is pending on
    // the client. Tests with several pending requests send and read on their own.
    ExecuteAnswer execute(uint32_t requestId, uint32_t timeoutMs, const std::string& commandLine) {
        EXPECT_TRUE(client->send(executeRequest(requestId, timeoutMs, commandLine)));
        return answerOf(client->readFrame());
    }
    static std::string folder() { return std::getenv("AMBREL_ROOT"); }
    static bool exists(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0;
    }
};

TEST_F(HelperExecuteRoot, ExitCodeComesBackWithAnEmptyErrorText) {
    // The quotes keep "exit 3" together as the one argument after -c; the shell runs only because
    // the command names it.
    const ExecuteAnswer answer = execute(7, 30000, "sh -c \"exit 3\"");
    EXPECT_EQ(answer.requestId, 7u);
    EXPECT_EQ(answer.exitCode, 3u);
    EXPECT_EQ(answer.errorText, "");
    EXPECT_TRUE(eventually(noZombie));
}

TEST_F(HelperExecuteRoot, MissingProgramIsAnsweredAtOnceWithItsErrorAndNoSuccess) {
    const ExecuteAnswer answer = execute(8, 30000, "/nonexistent/program --flag");
    EXPECT_EQ(answer.requestId, 8u);
    EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_NOT_STARTED);
    // 2 is ENOENT, the error for a missing file. The ending " (2)" is four characters long, so a
    // size above 4 proves that a message stands before the number.
    EXPECT_NE(answer.errorText.find(" (2)"), std::string::npos) << answer.errorText;
    EXPECT_GT(answer.errorText.size(), 4u) << answer.errorText;
    // The connection stays for the next request.
    EXPECT_EQ(execute(9, 30000, "true").exitCode, 0u);
}

TEST_F(HelperExecuteRoot, CommandLineReachesNoShell) {
    // Without a shell, echo receives ";", "touch" and the path as plain arguments, prints them and
    // exits with 0, so no file X appears.
    const ExecuteAnswer answer = execute(10, 30000, "echo hi ; touch " + folder() + "/X");
    EXPECT_EQ(answer.exitCode, 0u);
    EXPECT_FALSE(exists(folder() + "/X")) << "a shell ran the command line";
}

TEST_F(HelperExecuteRoot, QuotedArgumentsFollowTheWindowsRules) {
    // Were the quoted path split at its blank, touch would still succeed but create files of other
    // names, so the check for the file matters as much as the exit code.
    EXPECT_EQ(execute(11, 30000, "touch \"" + folder() + "/two words\"").exitCode, 0u);
    EXPECT_TRUE(exists(folder() + "/two words"));
}

TEST_F(HelperExecuteRoot, CommandStillRunningAtItsDeadlineIsAnswered259AndLivesOnUntilCollected) {
    // The deadline is the start's whole second plus one: answered within about two seconds.
    const ExecuteAnswer answer = execute(12, 1000, "sleep 30");
    EXPECT_EQ(answer.requestId, 12u);
    EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_STILL_ACTIVE);
    EXPECT_EQ(answer.errorText, "");

    // The time-out ends the wait for the answer, not the command: exactly one sleep must still be
    // there and alive.
    const std::vector<ChildProcess> sleeps = childrenNamed("sleep");
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_NE(sleeps[0].state, 'Z');
    // Once it ends, the service collects it: no zombie, no process left.
    kill(sleeps[0].pid, SIGKILL);
    // A zombie keeps its name in /proc, so an empty result shows that the process was collected
    // and not merely killed.
    EXPECT_TRUE(eventually([] { return childrenNamed("sleep").empty(); }));
}

TEST_F(HelperExecuteRoot, StoppingTheServiceAnswersEveryPendingRequest) {
    ASSERT_TRUE(client->send(executeRequest(21, 60000, "sleep 30")));
    ASSERT_TRUE(client->send(executeRequest(22, 60000, "sleep 30")));
    // Both commands must be running before the stop, or a request could still be unread when the
    // service ends.
    ASSERT_TRUE(eventually([] { return childrenNamed("sleep").size() == 2; }));
    stopService();
    // The answers are expected in the order of the requests, 21 before 22, with the same code that
    // a passed deadline gives.
    for (const uint32_t requestId : {21u, 22u}) {
        const ExecuteAnswer answer = answerOf(client->readFrame());
        EXPECT_EQ(answer.requestId, requestId);
        EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_STILL_ACTIVE);
    }
}

TEST_F(HelperExecuteRoot, ClientGoneBeforeTheAnswerLeavesNothingBehind) {
    {
        // The inner block destroys this client, and so closes its connection, while its sleep is
        // still running. Waiting for the sleep first makes sure the service has read the request.
        std::unique_ptr<QuillonTestClient> leaving = connectClient();
        ASSERT_NE(leaving, nullptr);
        ASSERT_TRUE(leaving->send(executeRequest(31, 60000, "sleep 30")));
        ASSERT_TRUE(eventually([] { return childrenNamed("sleep").size() == 1; }));
    }
    // The service must have noticed the close before the stop makes the answer to request 31 due;
    // otherwise it could still find a connection to write to.
    ASSERT_TRUE(log->waitFor("CLIENT: CONNECTION CLOSED BY PEER"));
    // Its answer, due at the stop, finds no connection and is dropped; the other client is served.
    EXPECT_EQ(execute(32, 30000, "true").exitCode, 0u);
    stopService();
    EXPECT_TRUE(log->contains("CONNECTION GONE, ANSWER DROPPED"));
}

} // namespace
