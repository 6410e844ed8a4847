// test-label: root
// Commands run by the service for a client over its protocol: only what the administrator listed,
// with an environment of their own; exit codes, failed starts, time-outs, no shell, connections that
// go away, the service's stop, and no child left as a zombie.
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"
#include "quillon/execute/HelperExecute.h"
#include "quillon/server/HelperCommand.h"

#include "fixtures/fakes/FakeClock.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "quillon/support/AllowedCommands.h"
#include "quillon/support/ServiceRequests.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace quillontest;

namespace {

struct ExecuteAnswer {
    uint32_t requestId = 0;
    uint32_t exitCode = 0;
    std::string errorText;
};

// Reads the fields in the order the service writes them: request id, exit code, error text. With
// no frame it records a failure and returns zeros, so a caller's exit code of 0 is then no sign of
// success.
ExecuteAnswer answerOf(const std::vector<uint8_t>& frame) {
    ExecuteAnswer answer;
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
    // Copied into a string, so the result does not depend on the reply, which ends with this
    // function.
    answer.errorText = text;
    return answer;
}

// The command line travels as one string; the service splits it into words itself.
std::vector<uint8_t> executeRequest(uint32_t requestId, uint32_t timeoutMs, const std::string& commandLine) {
    QRTPMessage request(HELPER_MSG_EXECUTE);
    request.writeInt32(requestId).writeInt32(timeoutMs).writeString(commandLine.c_str());
    return bytesOf(request);
}

// State Z marks a child that has ended but has not been waited for. The service runs inside the
// test program, so the commands it starts are children of this process.
bool noZombie() {
    for (const ChildProcess& child : childProcesses()) {
        if (child.state == 'Z')
            return false;
    }
    return true;
}

// Fixture for requests that run commands. It lists the commands the tests need, and the tests
// compare request ids to see which request an answer belongs to.
class HelperExecuteRoot : public ServiceRequestTest {
protected:
    void SetUp() override {
        ServiceRequestTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The nonexistent program is listed on purpose, so that its request fails at the start and
        // not as a refusal. The four stars after echo fit the four words of the no-shell test.
        allowCommands({"/usr/bin/dash -c *", "/usr/bin/true", "/usr/bin/echo * * * *", "/usr/bin/touch *",
                       "/usr/bin/sleep 30", "/nonexistent/program --flag"});
    }
    void TearDown() override {
        ServiceRequestTest::TearDown();
        // The sleeps a test left running.
        for (const ChildProcess& child : childrenNamed("sleep")) {
            // A killed child stays a zombie until it is waited for, and a later test's noZombie
            // would find it.
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }

    // Returns the next frame on the connection, whichever request it answers. Tests use this to
    // prove order: if an earlier request had been answered, its id would come back here.
    ExecuteAnswer execute(uint32_t requestId, uint32_t timeoutMs, const std::string& commandLine) {
        EXPECT_TRUE(client->send(executeRequest(requestId, timeoutMs, commandLine)));
        return answerOf(client->readFrame());
    }
    static std::string folder() { return std::getenv("AMBREL_ROOT"); }
    // A failed stat of any kind counts as absent.
    static bool exists(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0;
    }
};

TEST_F(HelperExecuteRoot, ExitCodeComesBackWithAnEmptyErrorText) {
    const ExecuteAnswer answer = execute(7, 30000, "/usr/bin/dash -c \"exit 3\"");
    EXPECT_EQ(answer.requestId, 7u);
    EXPECT_EQ(answer.exitCode, 3u);
    EXPECT_EQ(answer.errorText, "");
    EXPECT_TRUE(eventually(noZombie));
}

TEST_F(HelperExecuteRoot, MissingProgramIsAnsweredAtOnceWithItsErrorAndNoSuccess) {
    const ExecuteAnswer answer = execute(8, 30000, "/nonexistent/program --flag");
    EXPECT_EQ(answer.requestId, 8u);
    EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_NOT_STARTED);
    // The text ends with the error number in brackets. It must also be longer than the four
    // characters of " (2)", so a message has to stand before the number.
    EXPECT_NE(answer.errorText.find(" (2)"), std::string::npos) << answer.errorText;
    EXPECT_GT(answer.errorText.size(), 4u) << answer.errorText;
    // The connection stays for the next request.
    EXPECT_EQ(execute(9, 30000, "/usr/bin/true").exitCode, 0u);
}

TEST_F(HelperExecuteRoot, CommandLineReachesNoShell) {
    // Split without a shell, this is echo with four arguments: hi, the semicolon, touch and the
    // path. A shell would end echo at the semicolon and create the file.
    const ExecuteAnswer answer = execute(10, 30000, "/usr/bin/echo hi ; touch " + folder() + "/X");
    EXPECT_EQ(answer.exitCode, 0u);
    EXPECT_FALSE(exists(folder() + "/X")) << "a shell ran the command line";
}

TEST_F(HelperExecuteRoot, QuotedArgumentsFollowTheWindowsRules) {
    // The quotes make the path one argument, which fits "touch *". Split at the space it would be
    // two arguments and match no entry.
    EXPECT_EQ(execute(11, 30000, "/usr/bin/touch \"" + folder() + "/two words\"").exitCode, 0u);
    EXPECT_TRUE(exists(folder() + "/two words"));
}

TEST_F(HelperExecuteRoot, CommandStillRunningAtItsDeadlineIsAnswered259AndLivesOnUntilCollected) {
    const ExecuteAnswer answer = execute(12, 1000, "/usr/bin/sleep 30");
    EXPECT_EQ(answer.requestId, 12u);
    EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_STILL_ACTIVE);
    EXPECT_EQ(answer.errorText, "");

    const std::vector<ChildProcess> sleeps = childrenNamed("sleep");
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_NE(sleeps[0].state, 'Z');
    // Once it ends, the service collects it: no zombie, no process left.
    kill(sleeps[0].pid, SIGKILL);
    // The test does not wait for the child itself; the list can become empty only when the service
    // has collected it.
    EXPECT_TRUE(eventually([] { return childrenNamed("sleep").empty(); }));
}

TEST_F(HelperExecuteRoot, StoppingTheServiceAnswersEveryPendingRequest) {
    ASSERT_TRUE(client->send(executeRequest(21, 60000, "/usr/bin/sleep 30")));
    ASSERT_TRUE(client->send(executeRequest(22, 60000, "/usr/bin/sleep 30")));
    // Both commands must be running before the stop, so that both requests are pending. With
    // time-outs of a minute, their answers can then only come from the stop.
    ASSERT_TRUE(eventually([] { return childrenNamed("sleep").size() == 2; }));
    stopService();
    for (const uint32_t requestId : {21u, 22u}) {
        const ExecuteAnswer answer = answerOf(client->readFrame());
        EXPECT_EQ(answer.requestId, requestId);
        EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_STILL_ACTIVE);
    }
}

TEST_F(HelperExecuteRoot, ClientGoneBeforeTheAnswerLeavesNothingBehind) {
    {
        // The client lives only in this block. Leaving it closes the connection while its request
        // is still pending.
        std::unique_ptr<QuillonTestClient> leaving = connectClient();
        ASSERT_NE(leaving, nullptr);
        ASSERT_TRUE(leaving->send(executeRequest(31, 60000, "/usr/bin/sleep 30")));
        ASSERT_TRUE(eventually([] { return childrenNamed("sleep").size() == 1; }));
    }
    // The service must have noticed the closed connection before the test goes on, or the later
    // answer might still find it open.
    ASSERT_TRUE(log->waitFor("CLIENT: CONNECTION CLOSED BY PEER"));
    // Its answer, due at the stop, finds no connection and is dropped; the other client is served.
    EXPECT_EQ(execute(32, 30000, "/usr/bin/true").exitCode, 0u);
    stopService();
    EXPECT_TRUE(log->contains("CONNECTION GONE, ANSWER DROPPED"));
}

TEST_F(HelperExecuteRoot, OnlyCommandsTheAdministratorListedRun) {
    const std::string allowed = folder() + "/allowed";
    const std::string other = folder() + "/other";
    // Replaces the fixture's list, whose "touch *" would allow the other file as well.
    allowCommands({"/usr/bin/touch " + allowed, "/usr/bin/echo *", "/usr/bin/sh -c *", "/usr/bin/../bin/true",
                   "/usr/bin/true", "true"});
    struct Case {
        std::string commandLine;
        bool runs;
    };
    const Case cases[] = {
        {"/usr/bin/id", false},                                     // not listed
        {"/usr/bin/touch " + other, false},                         // listed program, other argument
        {"/usr/bin/touch " + allowed + " " + other, false},         // one argument more
        {"/usr/bin/touch", false},                                  // one argument fewer
        {"/usr/bin/echo a b", false},                               // "*" is one argument only
        {"true", false},                                            // a relative path, even listed
        {"/usr/bin/sh -c \"/usr/bin/touch " + other + "\"", false}, // listed, but a symbolic link
        {"/usr/bin/../bin/true", false},                            // listed, but through ".."
        {"/bin/true", false},                                       // through a linked folder
        {"/usr/bin/echo \"a b\"", true},
        {"/usr/bin/touch \"" + allowed + "\"", true},
        {"/usr/bin/mount -o \"password=Secret 1\" //files/share /mnt", false}, // not listed
    };
    uint32_t requestId = 100;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.commandLine);
        const ExecuteAnswer answer = execute(++requestId, 30000, item.commandLine);
        EXPECT_EQ(answer.requestId, requestId);
        if (item.runs) {
            EXPECT_EQ(answer.exitCode, 0u);
            EXPECT_EQ(answer.errorText, "");
            continue;
        }
        EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_NOT_STARTED);
        // A refusal has the same exit code as a failed start; the error text, ending in 5, tells
        // them apart.
        EXPECT_EQ(answer.errorText, platform::windowsErrorMessage(HELPER_EXECUTE_REFUSED) + " (5)");
        // The program and the number of its arguments, never the arguments.
        const std::vector<std::string> words = platform::splitCommandLine(item.commandLine);
        EXPECT_TRUE(log->contains("EXEC: COMMAND REFUSED")) << "no log line";
        EXPECT_TRUE(log->contains("PROGRAM \"" + words.front() + "\", " + std::to_string(words.size() - 1) +
                                  " ARGUMENTS"));
    }
    // Checked after all cases: the password and the other path occur only in arguments, so neither
    // may have reached the log.
    EXPECT_FALSE(log->contains("Secret"));
    EXPECT_FALSE(log->contains(other));
    // The permitted touch really ran, and none of the refused ones did.
    EXPECT_TRUE(exists(allowed));
    EXPECT_FALSE(exists(other));
}

TEST_F(HelperExecuteRoot, CommandsGetAStatedEnvironmentAndNoneOfTheService) {
    // Set in this process, which the service shares, so a command that inherited the service's
    // environment would show it.
    setenv("QUILLON_CALLERS_SECRET", "set where the service started", 1);
    allowCommands({"/usr/bin/cp /proc/self/environ *"});
    // The copy is of cp's own environment, since /proc/self is the process that reads it.
    const std::string copy = folder() + "/environ";
    EXPECT_EQ(execute(201, 30000, "/usr/bin/cp /proc/self/environ " + copy).exitCode, 0u);
    unsetenv("QUILLON_CALLERS_SECRET");
    std::ifstream file(copy);
    std::vector<std::string> entries;
    // Entries in environ are separated by zero bytes, not line ends.
    for (std::string entry; std::getline(file, entry, '\0');)
        entries.push_back(entry);
    const std::vector<std::string> expected = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "HOME=/root",
        "AMBREL_ROOT=" + folder()};
    EXPECT_EQ(entries, expected);
}

TEST_F(HelperExecuteRoot, AStillRunningCommandIsAnsweredBeforeTheClientsTimeOutEnds) {
    FakeClock clock;
    ASSERT_TRUE(client->send(executeRequest(301, 1000, "/usr/bin/sleep 30")));
    // The request must be queued before the clock moves, so that its deadline is counted from the
    // time before the advance.
    ASSERT_TRUE(log->waitFor("EXEC: COMMAND QUEUED"));
    // Short of the margin the client keeps for the answer's way back: still waiting. A later
    // request's answer comes first, after polls of the first one.
    clock.advanceMilliseconds(1000 - HELPER_EXECUTE_ANSWER_MARGIN_MS - 1);
    EXPECT_EQ(execute(302, 30000, "/usr/bin/true").requestId, 302u);
    clock.advanceMilliseconds(1);
    const ExecuteAnswer answer = answerOf(client->readFrame());
    EXPECT_EQ(answer.requestId, 301u);
    EXPECT_EQ(answer.exitCode, HELPER_EXECUTE_STILL_ACTIVE);
}

TEST_F(HelperExecuteRoot, ARequestWithTimeOutZeroIsNeverAnswered) {
    const std::string marker = folder() + "/started";
    // Three requests that end differently, one run, one refused and one that fails to start, and
    // none of them may be answered.
    ASSERT_TRUE(client->send(executeRequest(401, 0, "/usr/bin/touch " + marker)));
    ASSERT_TRUE(client->send(executeRequest(402, 0, "/usr/bin/id")));
    ASSERT_TRUE(client->send(executeRequest(403, 0, "/nonexistent/program --flag")));
    // The next answer on the connection is that of a waited request.
    EXPECT_EQ(execute(404, 30000, "/usr/bin/true").requestId, 404u);
    // With no answer to wait for, the marker file is the evidence that the command ran all the
    // same.
    EXPECT_TRUE(eventually([&] { return exists(marker); }));
    EXPECT_TRUE(log->contains("EXEC: COMMAND REFUSED"));
    EXPECT_TRUE(eventually(noZombie));
}

} // namespace
