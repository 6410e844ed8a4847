// test-label: net
// Slow local programs behind a fixed TCP tunnel: what they have not read yet is kept, in memory up
// to the process's budget and beyond it in a spill file, for as long as the send time-out allows;
// only a program silent for the whole time-out, or the one furthest behind once both budgets are
// spent, loses its connection, with a reset (never an end of stream) and an alert.
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/process/ChildProgram.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/tunnel/LocalOutputBudget.h"
#include "qrtp/tunnel/LocalOutputBuffer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using namespace tcptunneltest;

constexpr size_t kSlowChunk = kDataChunk;
constexpr uint64_t kMemoryBudget = 1 << 20;
constexpr uint64_t kDiskBudget = 256 << 20;

// A real reader process: takes everything the tunnel sends into a file, then says how it ended.
constexpr const char* kReader = R"(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
end = 'finished'
with open(sys.argv[2], 'wb') as out:
    try:
        while True:
            block = s.recv(1 << 16)
            if not block:
                break
            out.write(block)
    except ConnectionResetError:
        end = 'reset'
print(end, flush=True)
)";

class TcpSlowReaders : public TcpTunnelToTestAp {
protected:
    void SetUp() override {
        TcpTunnelToTestAp::SetUp();
        outputBudget = &budget;
    }
    void TearDown() override {
        TcpTunnelToTestAp::TearDown();
        EXPECT_EQ(budget.memoryInUse(), 0u) << "every connection gave its share back";
        EXPECT_EQ(budget.diskInUse(), 0u);
        EXPECT_EQ(tight.memoryInUse() + tight.diskInUse(), 0u);
        fakeClock.reset();
    }

    bool closedByTunnel(const SeenRequest& request) {
        const auto channel = request.connection->channels().find(request.channel);
        return channel && channel->closedByClient;
    }
    // The tunnel thread has spilled what was past the budget (it does so on its next pass, which
    // nothing outside can observe: the budget is looked at until the deadline).
    bool memoryWithinBudget() {
        for (int looks = 0; looks < 1000 && budget.overMemory(); ++looks) {
            tunnel->wakeUp();
            uint32_t error = 0;
            platform::waitReadable(-1, 10, nullptr, error);
        }
        return !budget.overMemory();
    }

    LocalOutputBudget budget{kMemoryBudget, kDiskBudget};
    LocalOutputBudget tight{256 * 1024, 2 << 20};
    std::optional<FakeClock> fakeClock;
};

TEST_F(TcpSlowReaders, AProgramThatPausesGetsAll32MegabytesByteExact) {
    fakeClock.emplace(); // the pause is as long as the sending takes; the time-out is not in play
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int reader = connectStuck();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    const Bytes transfer = pattern(32 * 1000 * 1000, 11);
    sendInChunks(request, transfer);
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    EXPECT_TRUE(memoryWithinBudget()) << budget.memoryInUse();
    EXPECT_GT(budget.diskInUse(), 16u << 20) << "what did not fit in memory went to the spill file";
    EXPECT_FALSE(closedByTunnel(request));
    EXPECT_TRUE(readExactly(reader, transfer.size()) == transfer);
}

struct Stop {
    const char* name;
    int64_t stoppedMs; // on the tunnel's clock
    bool keeps;
};

class TcpStoppedReader : public TcpSlowReaders, public testing::WithParamInterface<Stop> {};

TEST_P(TcpStoppedReader, ARealReaderStoppedAndContinuedKeepsItsConnectionWithinTheSendTimeOut) {
    FakeClock& clock = fakeClock.emplace();
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const std::string received = std::string(std::getenv("AMBREL_ROOT")) + "/reader-" + GetParam().name;
    ChildProgram reader({"python3", "-c", kReader, std::to_string(tunnel->getLocalPort()), received},
                        received + ".log");
    const SeenRequest request = waitForRequest(0);
    request.ack();
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    ASSERT_EQ(::kill(reader.processId(), SIGSTOP), 0);

    const Bytes transfer = pattern(16 << 20, 5); // more than the kernel and the memory budget hold
    sendInChunks(request, transfer);
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    clock.advanceMilliseconds(GetParam().stoppedMs);
    tunnel->wakeUp();
    if (GetParam().keeps) {
        ASSERT_NO_FATAL_FAILURE(roundTrip(request));
        EXPECT_FALSE(closedByTunnel(request));
    } else {
        EXPECT_TRUE(waitAtAp(request.channel, QRTP_RECORD_CLOSE, Bytes{1}));
    }
    ASSERT_EQ(::kill(reader.processId(), SIGCONT), 0);
    if (GetParam().keeps)
        request.connection->closeChannel(request.channel);

    EXPECT_EQ(reader.wait(), 0) << reader.output();
    std::ifstream in(received, std::ios::binary);
    const Bytes got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (GetParam().keeps) {
        EXPECT_EQ(reader.output(), "finished\n");
        EXPECT_TRUE(got == transfer) << got.size() << " of " << transfer.size() << " bytes";
    } else {
        EXPECT_EQ(reader.output(), "reset\n") << "a cut transfer never looks complete";
        EXPECT_LT(got.size(), transfer.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, TcpStoppedReader,
                         testing::Values(Stop{"ThirtySeconds", 30000, true},
                                         Stop{"PastTheTimeOut", QRTPTunnelTCP::FIXED_SEND_TIMEOUT_MS, false}),
                         [](const testing::TestParamInfo<Stop>& info) { return info.param.name; });

TEST_F(TcpSlowReaders, FiftyStoppedReadersStayWithinTheMemoryBudgetAndSpill) {
    constexpr int kReaders = 50;
    constexpr size_t kEach = 5 << 20; // more than the kernel's buffers of a connection hold
    fakeClock.emplace();
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    std::vector<int> readers;
    std::vector<SeenRequest> requests;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(connectStuck());
        requests.push_back(waitForRequest(static_cast<size_t>(i)));
        requests.back().ack();
    }
    const Bytes transfer = pattern(kEach, 3);
    for (const SeenRequest& request : requests)
        sendInChunks(request, transfer);
    for (const SeenRequest& request : requests)
        ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    EXPECT_TRUE(memoryWithinBudget()) << budget.memoryInUse();
    EXPECT_GT(budget.diskInUse(), 0u);
    RecordProperty("peakMemory", std::to_string(budget.peakMemory()));
    for (const SeenRequest& request : requests)
        EXPECT_FALSE(closedByTunnel(request));
    for (int i : {0, kReaders / 2, kReaders - 1})
        EXPECT_TRUE(readExactly(readers[static_cast<size_t>(i)], kEach) == transfer) << "reader " << i;
}

TEST_F(TcpSlowReaders, WithBothBudgetsSpentTheProgramFurthestBehindIsResetWithAnAlert) {
    outputBudget = &tight;
    fakeClock.emplace(); // only the budgets end anything
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int near = connectStuck();
    const SeenRequest nearRequest = waitForRequest(0);
    nearRequest.ack();
    const int far = connectStuck();
    const SeenRequest farRequest = waitForRequest(1);
    farRequest.ack();

    const Bytes nearBytes = pattern(512 * 1024, 9);
    sendInChunks(nearRequest, nearBytes);
    ASSERT_NO_FATAL_FAILURE(roundTrip(nearRequest));
    sendInChunks(farRequest, pattern(8 << 20, 7));

    EXPECT_TRUE(waitAtAp(farRequest.channel, QRTP_RECORD_CLOSE, Bytes{1}));
    EXPECT_EQ(howItEnds(far), StreamEnd::Reset);
    EXPECT_TRUE(alerts.waitFor(qrtp::kOutOfMemory).has_value());
    EXPECT_FALSE(closedByTunnel(nearRequest));
    EXPECT_TRUE(readExactly(near, nearBytes.size()) == nearBytes);
}

// The Access Point sends far faster than the tunnel thread spills: the engine stops reading at the
// budget instead of appending on until the spill catches up. Past it: the record being appended,
// and what the reader took back from the file while the kernel still took bytes.
TEST_F(TcpSlowReaders, TheEngineStopsReadingAtTheBudgetSoMemoryPassesItByARecordAndARefillAtMost) {
    fakeClock.emplace();
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080));
    const int reader = connectStuck();
    const SeenRequest request = waitForRequest(0);
    request.ack();
    const Bytes transfer = pattern(24 << 20, 13);
    sendInChunks(request, transfer);
    ASSERT_NO_FATAL_FAILURE(roundTrip(request));
    EXPECT_LE(budget.peakMemory(),
              kMemoryBudget + QRTPRecordStream::MAX_CHANNEL_PAYLOAD + LocalOutputBuffer::TIGHT_REFILL_BYTES);
    EXPECT_TRUE(readExactly(reader, transfer.size()) == transfer);
}

} // namespace
