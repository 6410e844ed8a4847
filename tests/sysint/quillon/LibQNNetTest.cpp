// test-label: net
// The service client library against a scripted service on loopback.
#include "sysint/quillon/LibQN.h"

#include "platform/net/Socket.h"
#include "platform/process/NativeThread.h"
#include "platform/system/Clock.h"

#include "fixtures/privileged/ScriptedQuillon.h"

#include "fixtures/network/TestHostNames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = ScriptedQuillon::Bytes;

// The library's log goes to a process-wide function: the lines are kept here with their time.
struct LogLine {
    // Monotonic milliseconds at arrival, so differences between lines are not disturbed by a
    // change of the wall clock.
    int64_t at;
    std::string text;
};
// The library has a worker thread, so lines can arrive while a test is reading them.
std::mutex logMutex;
std::vector<LogLine> logLines;

// Copies by the given length and so does not rely on a NUL at the end of the text.
void collect(int, const char* text, int length) {
    std::lock_guard<std::mutex> guard(logMutex);
    logLines.push_back({platform::Clock::current().monotonicMilliseconds(), std::string(text, length)});
}

// Matches whole lines only and returns their times in order of arrival; many tests use just the
// size, as a count.
std::vector<int64_t> timesOf(const std::string& text) {
    std::lock_guard<std::mutex> guard(logMutex);
    std::vector<int64_t> times;
    for (const LogLine& line : logLines) {
        if (line.text == text)
            times.push_back(line.at);
    }
    return times;
}

using testnames::ipv4;

// Answers every request with status 0.
std::vector<Bytes> answerZeroes(const Bytes& request) {
    // The reply must repeat the request's id, because the client finds the waiting request by it.
    return {ScriptedQuillon::reply(ScriptedQuillon::idOf(request), 0)};
}

// Each test starts a ScriptedQuillon whose handler turns one request into the frames to send back,
// connects a context to it and makes blocking calls. The server is a local of the test body, so it
// is gone before TearDown destroys the context.
class LibQNNet : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(logMutex);
            logLines.clear();
        }
        libqn_set_log(collect);
    }
    void TearDown() override {
        // Destroyed while collect is still installed. This also runs with a null context, when the
        // test has already destroyed its own.
        libqn_destroy(&context);
        libqn_set_log(nullptr);
    }

    // A ready context on the server's port.
    void connect(ScriptedQuillon& server, uint32_t processId = 0) {
        LibQNSettings settings;
        settings.port = server.port();
        // Short, so that a test which loses its connection gets a new one quickly.
        settings.retryPeriodMs = 50;
        settings.processId = processId;
        ASSERT_EQ(libqn_create(&context, settings), 0);
        int status = 0;
        // Two results to check: the return value says whether a status was reported in time, and
        // status 1 is the state in which requests are served.
        ASSERT_EQ(libqn_wait_ready(context, &status, 30000), 0);
        ASSERT_EQ(status, 1);
    }

    LibQNContext* context = nullptr;
};

TEST_F(LibQNNet, AcquireRequestBytesAreExactAndTheErrorCodeComesBack) {
    ScriptedQuillon server([](const Bytes& request) {
        // The result 0xFFFFFFFF comes back as -1, and the extra number in the reply lands in code.
        return std::vector<Bytes>{
            ScriptedQuillon::reply(ScriptedQuillon::idOf(request), 0xFFFFFFFF, true, 5030160)};
    });
    connect(server, 0x1234);
    int code = 0;
    EXPECT_EQ(libqn_acquire(context, 30000, ipv4("10.9.8.7"), ipv4("10.1.2.3"), &code), -1);
    EXPECT_EQ(code, 5030160);
    const Bytes expected = {0x43, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x03, 0x02, 0x01,
                            0x0A, 0x07, 0x08, 0x09, 0x0A, 0x00, 0x00, 0x12, 0x34};
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], expected);
}

TEST_F(LibQNNet, RequestKindsCarryTheirBodies) {
    ScriptedQuillon server(answerZeroes);
    connect(server);
    const uint8_t md5[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(libqn_flush(context, 30000), 0);
    EXPECT_EQ(libqn_release(context, 30000, ipv4("10.9.8.7")), 0);
    EXPECT_EQ(libqn_add_dns_suffix(context, 30000, "a.b"), 0);
    EXPECT_EQ(libqn_remove_dns_suffix(context, 30000, "a.b"), 0);
    EXPECT_EQ(libqn_execute(context, 30000, "x"), 0);
    EXPECT_EQ(libqn_install_driver(context, 30000, "p", md5, 460), 0);
    // Ids count from 1 to 6 over one connection. Strings carry their NUL. The execute frame holds
    // its time-out, 0x7530 = 30000. The driver frame has a body of 28: id 4, "p" and NUL 2, blob
    // length 2, the 16 blob bytes, and 460 as 0x000001CC in 4.
    const std::vector<Bytes> expected = {
        {0x42, 0, 8, 0, 0, 0, 1, 0, 0, 0, 7},
        {0x44, 0, 8, 0, 0, 0, 2, 7, 8, 9, 10},
        {0x48, 0, 8, 0, 0, 0, 3, 'a', '.', 'b', 0},
        {0x49, 0, 8, 0, 0, 0, 4, 'a', '.', 'b', 0},
        {0x45, 0, 10, 0, 0, 0, 5, 0, 0, 0x75, 0x30, 'x', 0},
        {0x40, 0, 28, 0, 0,  0,  6,  'p', 0,  0,  16, 1, 2, 3, 4,   5,
         6,    7, 8,  9, 10, 11, 12, 13,  14, 15, 16, 0, 0, 1, 0xCC},
    };
    EXPECT_EQ(server.requests(), expected);
}

TEST_F(LibQNNet, RequestIdsWrapFrom10000To1) {
    ScriptedQuillon server(answerZeroes);
    connect(server);
    // The counter holds the last id used, so the next request gets 10000. Setting it directly
    // saves sending thousands of requests; the one after the wrap is 1, not 0.
    context->counter = 9999;
    EXPECT_EQ(libqn_release(context, 30000, 1), 0);
    EXPECT_EQ(libqn_release(context, 30000, 1), 0);
    EXPECT_EQ(libqn_release(context, 30000, 1), 0);
    const std::vector<Bytes> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(ScriptedQuillon::idOf(requests[0]), 10000u);
    EXPECT_EQ(ScriptedQuillon::idOf(requests[1]), 1u);
    EXPECT_EQ(ScriptedQuillon::idOf(requests[2]), 2u);
}

TEST_F(LibQNNet, A1021ByteBodyFitsAnd1022DoesNot) {
    ScriptedQuillon server(answerZeroes);
    connect(server);
    // Body: id, time-out, the command and its NUL.
    EXPECT_EQ(libqn_execute(context, 30000, std::string(1012, 'c').c_str()), 0);
    // One letter more is refused before sending, which is why the server sees a single request.
    EXPECT_EQ(libqn_execute(context, 30000, std::string(1013, 'c').c_str()), -1);
    const std::vector<Bytes> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].size(), 1024u);
    EXPECT_EQ(timesOf("[LibQN] Could not create new message").size(), 1u);
}

// The reply buffer holds 4096 bytes: a frame that fills it is read; one byte more is refused
// before anything is written past the buffer, and the connection is made anew.
TEST_F(LibQNNet, AReplyFillingTheBufferIsReadAndOneByteMoreIsRefused) {
    ScriptedQuillon server([](const Bytes& request) {
        const uint32_t id = ScriptedQuillon::idOf(request);
        Bytes frame = ScriptedQuillon::reply(id, 6, true, 99);
        // The id picks the case: request 1 gets a frame of exactly 4096 bytes, request 2 one of
        // 4097, and later ones a normal frame.
        const size_t total = id == 1 ? 4096 : id == 2 ? 4097 : frame.size();
        // Padding behind the real fields; the first call still returns 6, so the extra bytes do
        // not disturb reading.
        frame.resize(total, 0x5a);
        // The length leaves out the 3 header bytes, so 4096 gives 4093, sent as 0x0F 0xFD, and
        // 4097 gives the 4094 seen in the log line.
        frame[1] = static_cast<uint8_t>((total - 3) >> 8);
        frame[2] = static_cast<uint8_t>(total - 3);
        return std::vector<Bytes>{frame};
    });
    connect(server);
    EXPECT_EQ(libqn_release(context, 30000, 1), 6);
    // The refused reply never reaches the caller, so this call can only time out; the limit is
    // short to keep the test quick.
    EXPECT_EQ(libqn_release(context, 500, 1), LIBQN_TIMEOUT);
    EXPECT_EQ(timesOf("[LibQN] CONNECTION: MESSAGE TOO LARGE (4094)").size(), 1u);
    EXPECT_EQ(libqn_release(context, 30000, 1), 6);
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(LibQNNet, RepliesSplitAcrossSegmentsAreJoined) {
    ScriptedQuillon server([](const Bytes& request) {
        const Bytes whole = ScriptedQuillon::reply(ScriptedQuillon::idOf(request), 9, true, 77);
        // The first cut falls inside the three-byte header, so the reader has to keep a partial
        // header as well as a partial body.
        return std::vector<Bytes>{{whole.begin(), whole.begin() + 1},
                                  {whole.begin() + 1, whole.begin() + 5},
                                  {whole.begin() + 5, whole.end()}};
    });
    connect(server);
    int code = 0;
    EXPECT_EQ(libqn_acquire(context, 30000, 1, 2, &code), 9);
    EXPECT_EQ(code, 77);
    // A second round shows that joining the first reply left nothing behind that would spoil the
    // next one.
    EXPECT_EQ(libqn_acquire(context, 30000, 1, 2, &code), 9);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(LibQNNet, AReplyForAnUnknownIdIsIgnoredAndTheConnectionStays) {
    ScriptedQuillon server([](const Bytes& request) {
        const uint32_t id = ScriptedQuillon::idOf(request);
        // Request 1 is answered under the id 4321, which nobody waits for; later requests get
        // their own id.
        return std::vector<Bytes>{ScriptedQuillon::reply(id == 1 ? 4321 : id, 0)};
    });
    connect(server);
    EXPECT_EQ(libqn_release(context, 500, 1), LIBQN_TIMEOUT);
    EXPECT_EQ(libqn_release(context, 30000, 1), 0);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(timesOf("[LibQN] COULD NOT FIND REQUEST (TIMEOUT?)").size(), 1u);
}

// Another request waits on the same connection while the late reply comes; it is answered.
TEST_F(LibQNNet, ALateReplyAfterTheTimeOutIsIgnoredAndFailsNothingElse) {
    ScriptedQuillon server([](const Bytes& request) {
        const uint32_t id = ScriptedQuillon::idOf(request);
        if (id == 1)
            return std::vector<Bytes>{};
        // The reply to request 1, already timed out, is held back until request 2 is waiting and
        // then sent just ahead of the right one.
        if (id == 2)
            return std::vector<Bytes>{ScriptedQuillon::reply(1, 0), ScriptedQuillon::reply(2, 0)};
        return answerZeroes(request);
    });
    connect(server);
    EXPECT_EQ(libqn_release(context, 200, 1), LIBQN_TIMEOUT);
    EXPECT_EQ(libqn_release(context, 30000, 1), 0);
    EXPECT_EQ(libqn_release(context, 30000, 1), 0);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(timesOf("[LibQN] COULD NOT FIND REQUEST (TIMEOUT?)").size(), 1u);
}

TEST_F(LibQNNet, AnExecuteTheServiceDidNotRunIsLoggedWithItsReason) {
    ScriptedQuillon server([](const Bytes& request) {
        const std::string text = "Permission denied (5)";
        Bytes frame = ScriptedQuillon::reply(ScriptedQuillon::idOf(request), 0xFFFFFFFF);
        frame.insert(frame.end(), text.begin(), text.end());
        frame.push_back(0);
        // The text made the frame longer, so its length must be written again. The low byte is
        // enough while the body stays under 256 bytes.
        frame[2] = static_cast<uint8_t>(frame.size() - 3);
        return std::vector<Bytes>{frame};
    });
    connect(server);
    EXPECT_EQ(libqn_execute(context, 30000, "/usr/bin/id"), -1);
    EXPECT_EQ(timesOf("[LibQN] The service did not run the command: Permission denied (5)").size(), 1u);
}

TEST_F(LibQNNet, ExecuteWithoutWaitingKeepsOneRequest) {
    ScriptedQuillon server(answerZeroes);
    connect(server);
    // With time-out 0 the call returns 0 without waiting for the service's answer.
    EXPECT_EQ(libqn_execute(context, 0, "first"), 0);
    EXPECT_EQ(libqn_execute(context, 0, "second"), 0);
    // The context holds on to a request after the call has returned, since no caller is waiting
    // for it.
    ASSERT_NE(context->keptRequest, nullptr);
    ASSERT_TRUE(server.waitFor([&] { return !server.requests().empty(); }));
    // Whatever became of the first request, the second one is still sent.
    ASSERT_TRUE(server.waitFor([&] {
        for (const Bytes& request : server.requests()) {
            if (ScriptedQuillon::idOf(request) == 2)
                return true;
        }
        return false;
    }));
}

TEST_F(LibQNNet, AnotherVersionReportsUpgradeAndRequestsTimeOut) {
    ScriptedQuillon::Challenge challenge;
    // Differs only in the last digit from 0x01000000, the version used in the blob-size cases.
    challenge.version = 0x01000001;
    ScriptedQuillon server(answerZeroes, challenge);
    // The connect helper cannot be used here, because it insists on status 1.
    LibQNSettings settings;
    settings.port = server.port();
    settings.retryPeriodMs = 50;
    ASSERT_EQ(libqn_create(&context, settings), 0);
    int status = 0;
    ASSERT_EQ(libqn_wait_ready(context, &status, 30000), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(libqn_release(context, 100, 1), LIBQN_TIMEOUT);
    // The time-out did not come from a silent server: the request was never sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LibQNNet, ChallengeBlobsOfTheWrongSizeAreRefused) {
    // Each row spoils one size: the second blob has 4 or 21 bytes instead of 20, or the first has
    // 15 instead of 16.
    const ScriptedQuillon::Challenge cases[] = {
        {0x01000000, 16, 4}, {0x01000000, 15, 20}, {0x01000000, 16, 21}};
    for (const ScriptedQuillon::Challenge& challenge : cases) {
        ScriptedQuillon server(answerZeroes, challenge);
        LibQNSettings settings;
        settings.port = server.port();
        settings.retryPeriodMs = 20;
        ASSERT_EQ(libqn_create(&context, settings), 0);
        // Refused and tried again, never answered.
        ASSERT_TRUE(server.waitFor([&] { return server.connections() >= 2; }));
        EXPECT_EQ(server.answers(), 0);
        int status = 0;
        EXPECT_EQ(libqn_wait_ready(context, &status, 50), LIBQN_TIMEOUT);
        // Destroyed inside the loop, because the next row creates its context in the same pointer.
        libqn_destroy(&context);
    }
}

TEST_F(LibQNNet, WithoutAServiceTheWorkerRetriesOncePerPeriod) {
    // A port nobody listens on.
    uint32_t error = 0;
    // Port 0 lets the system choose a free port. It is read back and the socket closed, so
    // connections to it find no listener.
    const int probe = platform::listenTcp("127.0.0.1", 0, error);
    platform::Ipv4Endpoint local;
    platform::localAddress(probe, local);
    platform::closeSocket(probe);

    constexpr int64_t kPeriod = 40;
    LibQNSettings settings;
    // The endpoint keeps its port in network byte order, while the settings take it in host order.
    settings.port = ntohs(local.port);
    settings.retryPeriodMs = kPeriod;
    ASSERT_EQ(libqn_create(&context, settings), 0);
    int status = 0;
    EXPECT_EQ(libqn_wait_ready(context, &status, 10), LIBQN_TIMEOUT);
    std::vector<int64_t> starts;
    // Ends as soon as four starts are logged; the cap of 3000 rounds of 10 ms gives up after about
    // 30 seconds.
    for (int round = 0; round < 3000 && starts.size() < 4; ++round) {
        libqn_wait_ready(context, &status, 10); // a bounded wait, not a sleep: nothing reports
        starts = timesOf("[LibQN] HELPER_ST_START");
    }
    // Four starts give three gaps, and each may fall 2 ms short of the period, so 38 ms still
    // passes.
    ASSERT_GE(starts.size(), 4u);
    // Never faster than the period: no busy retry.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], kPeriod - 2) << i;
}

// The CPU time (clock ticks) of this process's thread of that name; -1 when there is none.
long cpuTicksOf(const std::string& name) {
    for (const std::filesystem::directory_entry& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name)
            continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // The thread name stands in parentheses and may itself hold spaces or a ")", so the split
        // begins after the last one. Skipping two characters makes the first word read field 3.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        // Fields 14 and 15 are the user and system time of the thread, and their sum is returned.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index >= 14)
                ticks += std::stol(field);
        }
        return ticks;
    }
    return -1;
}

TEST_F(LibQNNet, AReadyWorkerIdles) {
    ScriptedQuillon server(answerZeroes);
    LibQNSettings settings;
    settings.port = server.port();
    ASSERT_EQ(libqn_create(&context, settings), 0);
    int status = 0;
    ASSERT_EQ(libqn_wait_ready(context, &status, 30000), 0);
    // Linux keeps only 15 characters of a thread name, so the full name would not be found in
    // comm.
    const long before = cpuTicksOf(platform::NativeThread::shortName("HelperClientThread"));
    ASSERT_GE(before, 0);
    // One second on the real clock with nothing to do; a busy worker would spend most of it.
    EXPECT_EQ(libqn_wait_ready(context, &status, 1000), LIBQN_TIMEOUT);
    // At the usual 100 ticks per second, 20 ticks are 200 ms, while a loop that never rests would
    // use about 100 ticks.
    EXPECT_LT(cpuTicksOf(platform::NativeThread::shortName("HelperClientThread")) - before, 20);
}

TEST_F(LibQNNet, DestroyCancelsAndFreesEverything) {
    // Never answers, so the request is still open when the context is destroyed.
    ScriptedQuillon server([](const Bytes&) { return std::vector<Bytes>{}; });
    connect(server);
    EXPECT_EQ(libqn_execute(context, 0, "kept"), 0);
    libqn_destroy(&context);
    // The pointer is cleared, so TearDown can call destroy again.
    EXPECT_EQ(context, nullptr);
}

} // namespace
