// test-label: net
// A connection of a fixed TCP tunnel that ends before the Access Point acknowledged it says why in
// the debug log, however it ends.
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/tunnels/TcpTunnelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace tcptunneltest;

class TcpEarlyClose;

struct EarlyClose {
    const char* name;
    bool asked;    // the tunnel asks an AcceptListener (which answers no when refusing)
    bool refusing; // the listener says no
    // Ends the connection once its question was asked (asked) or its request arrived (not asked).
    std::function<void(TcpEarlyClose& test, int local, const SeenRequest& request)> end;
    std::string line;
};

class TcpEarlyClose : public TcpTunnelToTestAp, public testing::WithParamInterface<EarlyClose> {
public:
    void TearDown() override {
        acceptor.holdAnswers(false);
        TcpTunnelToTestAp::TearDown();
    }
    void closeProgram(int local) { closeLocal(local); }

protected:
    RecordingAcceptListener acceptor;
};

TEST_P(TcpEarlyClose, ItsDebugLineNamesTheReason) {
    RecordedLogLines log;
    const EarlyClose& scenario = GetParam();
    acceptor.setAnswer(!scenario.refusing);
    acceptor.holdAnswers(!scenario.refusing);
    ASSERT_NO_FATAL_FAILURE(startFixed("intranet.example", 8080, 0, scenario.asked ? &acceptor : nullptr));
    const int local = connectLocal();
    SeenRequest request;
    if (scenario.asked)
        ASSERT_TRUE(acceptor.waitAsked(1));
    else
        request = waitForRequest(0);
    scenario.end(*this, local, request);
    // The tunnel logs before it closes the channel, whose CLOSE then reaches the Access Point.
    EXPECT_TRUE(ap->received()
                    .waitForRecord(
                        [](const testap::ReceivedRecord& received) {
                            return received.record.type == QRTP_RECORD_CLOSE && received.record.channel != 0;
                        },
                        kWaitMs)
                    .has_value());
    EXPECT_TRUE(log.has(LOG_LEVEL_DEBUG, scenario.line)) << log.all();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TcpEarlyClose,
    testing::Values(
        EarlyClose{"ProgramLeavesWhileAsked", true, false,
                   [](TcpEarlyClose& test, int local, const SeenRequest&) { test.closeProgram(local); },
                   "ends before its connect request: its program closed the connection"},
        EarlyClose{"UserRefuses", true, true, [](TcpEarlyClose&, int, const SeenRequest&) {},
                   "ends before its connect request: the user refused it"},
        EarlyClose{"ProgramLeavesBeforeTheAcknowledgement", false, false,
                   [](TcpEarlyClose& test, int local, const SeenRequest&) { test.closeProgram(local); },
                   "ends before its acknowledgement: its program closed the connection"},
        EarlyClose{
            "AccessPointCloses", false, false,
            [](TcpEarlyClose&, int, const SeenRequest& request) { request.send(QRTP_RECORD_CLOSE, {0}); },
            "ends before its acknowledgement: the Access Point closed its channel"},
        EarlyClose{"AccessPointAlerts", false, false,
                   [](TcpEarlyClose&, int, const SeenRequest& request) {
                       request.connection->sendAlert(request.channel, 5030008, "Could not connect to server");
                   },
                   "ends before its acknowledgement: its channel failed"}),
    [](const testing::TestParamInfo<EarlyClose>& info) { return info.param.name; });

} // namespace
