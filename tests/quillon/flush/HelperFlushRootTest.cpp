// test-label: root
// Cache flush requests served by the running service: the resolver service's restart (a stand-in
// daemon of our services module), the two cache commands, the check that keeps starting the
// resolver, answers to clients that left or read nothing, and the service's stop while requests wait.
#include "quillon/execute/HelperExecute.h"
#include "quillon/flush/FlushSettings.h"
#include "quillon/flush/HelperFlush.h"
#include "quillon/flush/HelperFlushCheck.h"
#include "quillon/flush/HelperFlushService.h"
#include "quillon/server/HelperCommand.h"

#include "fixtures/fakes/FakeClock.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "quillon/support/ServiceRequests.h"
#include "quillon/support/StandInResolver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using namespace quillontest;

namespace {

struct FlushAnswer {
    uint32_t requestId = 0;
    uint32_t value = 0;
};

// The id goes first and the bits second, the same order in which flushAnswerOf reads the reply.
std::vector<uint8_t> flushRequest(uint32_t requestId, uint32_t bits) {
    QRTPMessage request(HELPER_MSG_FLUSH);
    request.writeInt32(requestId).writeInt32(bits);
    return bytesOf(request);
}

// Two 32-bit numbers fill 8 of the 11 bytes. A frame of another size is recorded as a failure and
// gives an answer of zeros, so the caller goes on without reading past the frame.
FlushAnswer flushAnswerOf(const std::vector<uint8_t>& frame) {
    FlushAnswer answer;
    if (frame.size() != 11) {
        ADD_FAILURE() << "no answer of 11 bytes";
        return answer;
    }
    QRTPMessage reply(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(reply.type(), HELPER_MSG_REPLY);
    reply.readInt32(&answer.requestId);
    reply.readInt32(&answer.value);
    return answer;
}

// A failed ASSERT leaves only this helper; the calling test runs on with the value unset.
void setSetting(const char* name, const std::string& text) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    EXPECT_EQ(platform::regSetStringValue(key, name, text), 0);
    platform::regCloseKey(key);
}

// Each child is reaped after the kill, so that no dead entry of it is left in the process table.
// waitpid can do this only for children of the calling process.
void endChildren(const std::string& name) {
    for (const ChildProcess& child : childrenNamed(name)) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
    }
}

class HelperFlushRoot : public ServiceRequestTest {
protected:
    void SetUp() override {
        ServiceRequestTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function only, so without
        // this test the resolver would be installed although the service was not set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(resolver.install());
        // Never the machine's own cache: each test names its commands.
        setSetting(HELPER_FLUSH_NETBIOS_VALUE, "");
        setSetting(HELPER_FLUSH_DNS_VALUE, "");
    }
    void TearDown() override {
        ServiceRequestTest::TearDown();
        // Commands such as "sleep 4" live by real time and can still be running when a test that
        // moved its own clock is over.
        endChildren("sleep");
    }

    // Without a client of its own the request goes out on the fixture's connection.
    void send(uint32_t requestId, uint32_t bits, QuillonTestClient* to = nullptr) {
        EXPECT_TRUE((to != nullptr ? to : client.get())->send(flushRequest(requestId, bits)));
    }
    // Takes the next frame, whichever request it belongs to, so tests with several requests under
    // way compare the id as well.
    FlushAnswer answer() { return flushAnswerOf(client->readFrame()); }
    // The value of the answer to a request of its own.
    uint32_t flush(uint32_t requestId, uint32_t bits) {
        // Usable only while no other answer is due on this connection, as that one would be read
        // first and its id would not match.
        send(requestId, bits);
        const FlushAnswer reply = answer();
        EXPECT_EQ(reply.requestId, requestId);
        return reply.value;
    }
    // Launches go on: more come than there are now.
    bool keepsLaunching() {
        // Two more are asked for, because one launch may already have been under way when the
        // count was taken.
        const size_t now = resolver.launches();
        return eventually([&] { return resolver.launches() >= now + 2; });
    }
    static std::string folder() { return std::getenv("AMBREL_ROOT"); }
    static bool exists(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0;
    }

    StandInResolver resolver;
};

TEST_F(HelperFlushRoot, RunningServiceRestartsAndBothCommandsRunForSevenWithoutACheck) {
    ASSERT_TRUE(resolver.start());
    const int before = resolver.pid();
    setSetting(HELPER_FLUSH_NETBIOS_VALUE, "/usr/bin/touch " + folder() + "/wins-flushed");
    // The file name has a blank, so the file appears under its full name only if the quotes in the
    // command line are honoured.
    setSetting(HELPER_FLUSH_DNS_VALUE, "/usr/bin/touch \"" + folder() + "/dns flushed\"");

    // 7 is 1 + 2 + 4: all three steps are asked for and all three succeed.
    EXPECT_EQ(flush(1, 7), 7u);
    EXPECT_TRUE(exists(folder() + "/wins-flushed"));
    EXPECT_TRUE(exists(folder() + "/dns flushed"));
    // One launch from resolver.start() and one from the restart.
    EXPECT_EQ(resolver.launches(), 2u);
    EXPECT_NE(resolver.pid(), 0);
    EXPECT_NE(resolver.pid(), before);
    for (const char* counter : {"flush.dnscache", "flush.nbtstat", "flush.ipconfig"})
        EXPECT_EQ(helper_counter_get(counter), 1) << counter;
    // Bit 8 was not asked for and the restart did not fail, so nothing arms the check.
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 0);
    EXPECT_TRUE(log->contains("FLUSH: RESTARTED DNS CACHE SERVICE"));
    EXPECT_TRUE(log->contains("FLUSH: STATUS 0x07"));
}

TEST_F(HelperFlushRoot, StoppedServiceIsNotStartedAndItsStepSucceedsWithoutACheck) {
    // The bits come back although nothing ran: a resolver that was not running and commands that
    // are empty both count as success.
    EXPECT_EQ(flush(2, 7), 7u);
    EXPECT_EQ(resolver.pid(), 0);
    EXPECT_EQ(resolver.launches(), 0u);
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 0);
    EXPECT_TRUE(log->contains("FLUSH: NOT STARTING SERVICE: DNSCache, AS IT IS CURRENT NOT RUNNING"));
    EXPECT_TRUE(log->contains("FLUSH: NO WINS FLUSH COMMAND SET, NOTHING TO FLUSH"));
    EXPECT_TRUE(log->contains("FLUSH: NO DNS FLUSH COMMAND SET, NOTHING TO FLUSH"));
}

TEST_F(HelperFlushRoot, SlowStopIsAwaitedAndTheStartFollows) {
    resolver.ignoreStop();
    ASSERT_TRUE(resolver.start());
    const int stubborn = resolver.pid();
    send(3, 1);
    ASSERT_TRUE(log->waitFor("FLUSH: WAIT4STOP"));
    // The kill must come after the wait has begun. Were the process gone before the request looked
    // at it, the service would count as not running and would not be started again.
    kill(stubborn, SIGKILL);
    EXPECT_EQ(answer().value, 1u);
    EXPECT_NE(resolver.pid(), 0);
    EXPECT_NE(resolver.pid(), stubborn);
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 0);
}

TEST_F(HelperFlushRoot, StopThatOutlastsItsWaitLosesBitOneAndTheCheckFindsTheServiceRunning) {
    FakeClock clock;
    resolver.ignoreStop();
    ASSERT_TRUE(resolver.start());
    send(4, 1);
    ASSERT_TRUE(log->waitFor("FLUSH: WAIT4STOP"));
    // The wait must have begun before the clock moves, otherwise its end would be reckoned from
    // the later time and never be reached. One millisecond more than the limit puts the clock past
    // it.
    clock.advanceMilliseconds(HELPER_FLUSH_SERVICE_WAIT_MS + 1);
    EXPECT_EQ(answer().value, 0u);
    ASSERT_TRUE(log->waitFor("FLUSH: STARTED DNS CACHE SERVICE"));
    // The one launch is that of resolver.start(): the check logs the service as started because it
    // found it running, without launching it again.
    EXPECT_EQ(resolver.launches(), 1u);
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 1);
}

TEST_F(HelperFlushRoot, StartThatNeverCompletesLosesBitOneAndTheCheckKeepsStartingFor30Seconds) {
    FakeClock clock;
    ASSERT_TRUE(resolver.start());
    // Set after the first start, which has to succeed so that there is a running service to
    // restart. The number is far above what the test can use up.
    resolver.failStarts(1000000);
    setSetting(HELPER_FLUSH_NETBIOS_VALUE, "/usr/bin/true");
    send(5, 3);
    ASSERT_TRUE(log->waitFor("FLUSH: WAIT4START"));
    clock.advanceMilliseconds(HELPER_FLUSH_SERVICE_WAIT_MS + 1);
    // Of the 3 asked for, bit 1 is lost and bit 2 remains: a failed restart does not keep the
    // command from running.
    EXPECT_EQ(answer().value, 2u);
    // Bit 8 was not in the request; the failed restart armed the check.
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 1);

    EXPECT_TRUE(keepsLaunching());
    // Stops 1000 ms short of the check's end, where launches must still go on. The 1001 ms further
    // down carry the clock 1 ms past it.
    clock.advanceMilliseconds(HELPER_FLUSH_CHECK_MS - 1000);
    EXPECT_TRUE(keepsLaunching());
    EXPECT_FALSE(log->contains("FLUSH: FAILED TO START CACHE SERVICE (TIMEOUT)"));
    clock.advanceMilliseconds(1001);
    ASSERT_TRUE(log->waitFor("FLUSH: FAILED TO START CACHE SERVICE (TIMEOUT)"));

    // Ended: while a command of half a second runs, no check tick launches the daemon again (the
    // first such wait lets the last launch record itself).
    setSetting(HELPER_FLUSH_NETBIOS_VALUE, "/usr/bin/sleep 0.5");
    EXPECT_EQ(flush(6, 2), 2u);
    const size_t launched = resolver.launches();
    EXPECT_EQ(flush(7, 2), 2u);
    EXPECT_EQ(resolver.launches(), launched);
    EXPECT_EQ(log->count("FLUSH: FAILED TO START CACHE SERVICE (TIMEOUT)"), 1u);
}

TEST_F(HelperFlushRoot, NoStepOrTheCheckAloneIsAnsweredAtOnce) {
    FakeClock clock; // never moves: the check cannot end by its time
    resolver.failStarts(1000000);
    EXPECT_EQ(flush(7, 0), 0u);
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 0);
    // The check has no bit in the answer: asked for alone it gives 0, like a request for nothing,
    // and only the counter tells the two apart.
    EXPECT_EQ(flush(8, 8), 0u);
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 1);
    EXPECT_EQ(helper_counter_get("flush.dnscache"), 0);
    EXPECT_TRUE(keepsLaunching());
    // Bits no step has are ignored.
    EXPECT_EQ(flush(9, 0xFFFFFFF0u), 0u);
}

TEST_F(HelperFlushRoot, CheckStartsTheServiceUntilItRuns) {
    resolver.failStarts(2);
    EXPECT_EQ(flush(10, 8), 0u);
    ASSERT_TRUE(log->waitFor("FLUSH: STARTED DNS CACHE SERVICE"));
    EXPECT_NE(resolver.pid(), 0);
    // Two launches that fail and the third that stays.
    EXPECT_EQ(resolver.launches(), 3u);
}

TEST_F(HelperFlushRoot, SecondCheckMovesTheEndOfTheRunningOneAndArmsNothing) {
    FakeClock clock;
    resolver.failStarts(1000000);
    EXPECT_EQ(flush(11, 8), 0u);
    EXPECT_TRUE(keepsLaunching());
    clock.advanceSeconds(20);
    EXPECT_EQ(flush(12, 8), 0u);
    EXPECT_TRUE(log->contains("FLUSH: SERVICE CHECK RUNS ALREADY, ITS END MOVED"));
    // 35 s after the first, 15 s after the second: still starting.
    clock.advanceSeconds(15);
    EXPECT_TRUE(keepsLaunching());
    EXPECT_FALSE(log->contains("FLUSH: FAILED TO START CACHE SERVICE (TIMEOUT)"));
    // The clock stands 15 s into the second check, so this step ends 1 ms past
    // HELPER_FLUSH_CHECK_MS, counted from the second request.
    clock.advanceMilliseconds(HELPER_FLUSH_CHECK_MS - 15000 + 1);
    ASSERT_TRUE(log->waitFor("FLUSH: FAILED TO START CACHE SERVICE (TIMEOUT)"));
    EXPECT_EQ(flush(13, 0), 0u);
    // A second line would mean that the second request had armed a check of its own beside the
    // first.
    EXPECT_EQ(log->count("FLUSH: FAILED TO START CACHE SERVICE (TIMEOUT)"), 1u);
    // The counter goes up for each request for the check, also when one is running already.
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 2);
}

TEST_F(HelperFlushRoot, CommandsCountWhenTheyEndInTimeWhateverTheirExitCode) {
    struct Case {
        const char* setting;
        std::string commandLine;
        uint32_t bits;
        uint32_t expected;
        const char* logLine;
    };
    // The bit is lost only when the command cannot be started. "false" ends with 1 and the dash
    // line with 3, and both still count as done.
    const Case cases[] = {
        {HELPER_FLUSH_NETBIOS_VALUE, "", 2, 2, "FLUSH: NO WINS FLUSH COMMAND SET, NOTHING TO FLUSH"},
        {HELPER_FLUSH_NETBIOS_VALUE, "/usr/bin/false", 2, 2, "FLUSH: NBSTAT COMMAND COMPLETE"},
        {HELPER_FLUSH_NETBIOS_VALUE, "/nonexistent/nbtstat -R", 2, 0,
         "Could not initiate WINS flush command"},
        {HELPER_FLUSH_DNS_VALUE, "", 4, 4, "FLUSH: NO DNS FLUSH COMMAND SET, NOTHING TO FLUSH"},
        {HELPER_FLUSH_DNS_VALUE, "/usr/bin/dash -c \"exit 3\"", 4, 4, "FLUSH: IPCONFIG COMMAND COMPLETE"},
        {HELPER_FLUSH_DNS_VALUE, "/nonexistent/resolvectl flush-caches", 4, 0,
         "Could not initiate DNS flush command"},
    };
    uint32_t requestId = 100;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.commandLine);
        setSetting(item.setting, item.commandLine);
        // The log is kept from case to case, so the line must become one more, not merely be
        // there.
        const size_t before = log->count(item.logLine);
        EXPECT_EQ(flush(++requestId, item.bits), item.expected);
        EXPECT_EQ(log->count(item.logLine), before + 1);
    }
    // All three cases of each command are counted, the empty one and the one that could not start
    // included.
    EXPECT_EQ(helper_counter_get("flush.nbtstat"), 3);
    EXPECT_EQ(helper_counter_get("flush.ipconfig"), 3);
}

TEST_F(HelperFlushRoot, CommandStillRunningAfterThreeSecondsLosesItsBit) {
    FakeClock clock;
    setSetting(HELPER_FLUSH_NETBIOS_VALUE, "/usr/bin/true");
    // Four real seconds keep the command alive while the test's clock jumps over its limit.
    setSetting(HELPER_FLUSH_DNS_VALUE, "sleep 4");
    send(20, 6);
    // The second command's time counts from its start.
    ASSERT_TRUE(eventually([&] { return log->count("EXEC: COMMAND QUEUED") == 2; }));
    // The clock stands still otherwise, so moving it by exactly the limit shows that a command is
    // given up when the limit is reached, not only beyond it.
    clock.advanceMilliseconds(HELPER_EXECUTE_CALLBACK_TIMEOUT_MS);
    const FlushAnswer reply = answer();
    EXPECT_EQ(reply.requestId, 20u);
    // 6 is 2 + 4: the first command had ended and keeps its bit, the second loses bit 4.
    EXPECT_EQ(reply.value, 2u);
    EXPECT_TRUE(log->contains("EXEC: COMMAND TIMEOUT, 3000ms"));
}

TEST_F(HelperFlushRoot, StoppingTheServiceAnswersWaitingRequestsWithWhatTheyGathered) {
    resolver.ignoreStop();
    ASSERT_TRUE(resolver.start());
    setSetting(HELPER_FLUSH_NETBIOS_VALUE, "/usr/bin/true");
    setSetting(HELPER_FLUSH_DNS_VALUE, "/usr/bin/sleep 30");
    send(31, 1);
    ASSERT_TRUE(log->waitFor("FLUSH: WAIT4STOP"));
    send(32, 6);
    // The two commands of a request run one after the other, so a running sleep means that request
    // 32 is past its first command and waits in the second.
    ASSERT_TRUE(eventually([] { return childrenNamed("sleep").size() == 1; }));
    ASSERT_TRUE(log->contains("FLUSH: NBSTAT COMMAND COMPLETE"));

    stopService();
    // The waiting requests are answered in the order they came. 31 was still waiting for the stop
    // and has gathered nothing; 32 has bit 2 from its finished command.
    const FlushAnswer first = answer();
    EXPECT_EQ(first.requestId, 31u);
    EXPECT_EQ(first.value, 0u);
    const FlushAnswer second = answer();
    EXPECT_EQ(second.requestId, 32u);
    EXPECT_EQ(second.value, 2u);
    // The command, ended with the service, reported to no request.
    EXPECT_FALSE(log->contains("FLUSH: IPCONFIG COMMAND COMPLETE"));
    // No request may stay on the list once the service has stopped.
    EXPECT_EQ(helper_flush_pending_count(), 0u);
}

TEST_F(HelperFlushRoot, ServiceFailuresLeaveBitOneOutAndAreLogged) {
    // Each case fails twice: stepLine comes from the request's own restart, checkLine from the
    // check which that failure arms.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string stepLine;
        std::string checkLine;
        std::function<void()> undo;
    };
    int lock = -1;
    // The order counts. The first two failures come before the resolver is stopped and leave it
    // running for the next case, while "start disabled" lets the stop succeed and leaves it down;
    // a case after it would find a stopped service, which counts as success.
    const Case cases[] = {
        {"no such record", [] { setSetting(HELPER_FLUSH_SERVICE_VALUE, "NoSuchResolver"); },
         "FLUSH: COULD NOT QUERY SERVICE: NoSuchResolver, (1060)",
         "FLUSH: COULD NOT START SERVICE: NoSuchResolver (1060)",
         [] { setSetting(HELPER_FLUSH_SERVICE_VALUE, "DNSCache"); }},
        // Another start or stop of the service holds its lock.
        {"service busy",
         [&] {
             // An flock lock belongs to the open file, so this descriptor shuts out others even
             // within one process. O_CLOEXEC keeps a program launched meanwhile from inheriting it
             // and holding the lock after the close in undo.
             lock = open((platform::Services::stateFolder() + "/DNSCache.lock").c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(flock(lock, LOCK_EX), 0);
         },
         "FLUSH: COULD NOT STOP SERVICE: DNSCache, (1055)", "FLUSH: COULD NOT START SERVICE: DNSCache (1055)",
         [&] { close(lock); }},
        {"start disabled", [&] { ASSERT_TRUE(resolver.setStartType(platform::kServiceDisabledStart)); },
         "FLUSH: COULD NOT START THE SERVICE: DNSCache, (1058)",
         "FLUSH: COULD NOT START SERVICE: DNSCache (1058)",
         [&] { ASSERT_TRUE(resolver.setStartType(platform::kServiceDemandStart)); }},
    };
    ASSERT_TRUE(resolver.start());
    uint32_t requestId = 40;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        item.prepare();
        EXPECT_EQ(flush(++requestId, 1), 0u);
        EXPECT_TRUE(log->contains(item.stepLine));
        // Awaited, because the check may write its line only after the answer has gone out. The
        // cause must stay in place until then, so undo comes last.
        EXPECT_TRUE(log->waitFor(item.checkLine));
        item.undo();
    }
    EXPECT_EQ(helper_counter_get("flush.dnscheck"), 3);
}

TEST_F(HelperFlushRoot, AnswerForAClientThatLeftIsDroppedAndOthersAreServed) {
    resolver.ignoreStop();
    ASSERT_TRUE(resolver.start());
    const int stubborn = resolver.pid();
    {
        // Closes its connection when the block ends, while its request is still waiting for the
        // stop.
        std::unique_ptr<QuillonTestClient> leaving = connectClient();
        ASSERT_NE(leaving, nullptr);
        send(51, 1, leaving.get());
        ASSERT_TRUE(log->waitFor("FLUSH: WAIT4STOP"));
    }
    // The service must have noticed the closed connection before the kill lets the restart finish;
    // otherwise the answer could still find the connection open.
    ASSERT_TRUE(log->waitFor("CLIENT: CONNECTION CLOSED BY PEER"));
    kill(stubborn, SIGKILL);
    // The restart is carried through and gets its bit even though nobody is left to hear of it.
    ASSERT_TRUE(log->waitFor("FLUSH: STATUS 0x01"));
    EXPECT_TRUE(log->waitFor("CONNECTION GONE, ANSWER DROPPED"));
    EXPECT_EQ(flush(52, 0), 0u);
}

// A client that sends requests answered at once and reads none of the answers fills its socket: the
// service closes that connection (once) and serves the others.
TEST_F(HelperFlushRoot, ClientThatReadsNoAnswerLosesItsConnectionOnce) {
    QRTPMessage refused(HELPER_MSG_EXECUTE);
    refused.writeInt32(1).writeInt32(30000).writeString("/usr/bin/id");
    const std::vector<uint8_t> requests[] = {flushRequest(1, 0), bytesOf(refused)};
    // Small socket buffers in the test's own network, so that a few hundred answers fill them.
    for (const char* sysctl : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        std::ofstream limit(sysctl);
        limit << "4096 4096 4096\n";
        // Closed before the check, since the text may reach the kernel only when the buffer is
        // flushed, and a refused write would otherwise go unseen.
        limit.close();
        ASSERT_TRUE(limit.good()) << sysctl;
    }
    for (const std::vector<uint8_t>& request : requests) {
        std::unique_ptr<QuillonTestClient> deaf = connectClient();
        ASSERT_NE(deaf, nullptr);
        // The counter runs on over both kinds of request, so each round measures from its own
        // start.
        const int failedBefore = helper_counter_get("client.failed.write");
        std::vector<uint8_t> batch;
        for (int copy = 0; copy < 256; ++copy)
            batch.insert(batch.end(), request.begin(), request.end());
        bool closed = false;
        // Nothing is read from this client. Sending fails once the service has closed the
        // connection, and the bound on the rounds ends the loop if it never does.
        for (int round = 0; round < 100000 && !closed; ++round)
            closed = !deaf->send(batch);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(
            eventually([&] { return helper_counter_get("client.failed.write") == failedBefore + 1; }));
        // The fixture's own connection, open all the while, is still answered.
        EXPECT_EQ(flush(60, 0), 0u);
    }
}

} // namespace
