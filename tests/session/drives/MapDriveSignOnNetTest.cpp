// test-label: net
// A drive refused for bad single sign-on credentials, and the user agrees to clear them: the
// Access Point's helper tunnel gets the empty user with the record's domain (the in-process test
// Access Point records it), and the outcome is logged.
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/support/ConfigurationFetcherTestSupport.h"
#include "session/support/MapDriveTestSupport.h"
#include "testap/ReceivedLog.h"

namespace {

using drivetest::corpAlice;
using drivetest::drive;
using fetchtest::bytesOf;
using fetchtest::kHost;

const uint8_t kDriveDigest[16] = {};
constexpr int kYes = 6;

class MapDriveSignOnClear : public fetchtest::FetcherToTestAp {
protected:
    void SetUp() override {
        FetcherToTestAp::SetUp();
        ProxyClientServices services;
        services.app = &app;
        services.drives.calls = drives.table();
        drives.script = [](const drivetest::UseCall&, std::u16string&) { return 1326u; };
        client = std::make_unique<ProxyClient>(services);
        // An engine to the Access Point, as the load that fetched the configuration leaves it.
        answer(QRTP_RECORD_CONFIG_REQUEST, [](const std::vector<uint8_t>&) {
            return std::vector<testap::ApRecord>{{0, QRTP_RECORD_RESPONSE, bytesOf("<c/>")}};
        });
        ByteBuffer reply;
        fetcher->requestConfiguration(kHost, port, "corp", &reply, "", fetchtest::kNoTimeLimit);
        server.host = kHost;
        server.port = port;
        server.helper = new QRTPTunnelHelper(kHost, port, kDriveDigest);
    }
    void TearDown() override {
        server.helper->stop();
        server.helper = nullptr;
        client.reset();
        FetcherToTestAp::TearDown();
    }

    drivetest::ScriptedDrives drives;
    RecordedLogLines log;
    std::unique_ptr<ProxyClient> client;
    ServerEntry server;
};

TEST_F(MapDriveSignOnClear, YesClearsTheUserOfTheDomainOnTheAccessPoint) {
    SSOInfo sso = corpAlice(u"\\\\srv\\docs", u"P:");
    sso.flags = 0;
    app.desktopDialogs.onMessageBox = [](const std::string&) { return kYes; };
    std::list<std::u16string> mapped;
    EXPECT_TRUE(client->configMappedDrives({drive(u"\\\\x\\y", u"T:", false, &sso)}, mapped, &server));
    EXPECT_TRUE(mapped.empty());
    const std::vector<uint8_t> expected = bytesOf(std::string("username\0\0password\0\0domain\0CORP\0", 32));
    EXPECT_TRUE(ap->received().waitForRecord(
        [&](const testap::ReceivedRecord& received) {
            return received.record.type == QRTP_RECORD_SSO_RESPONSE && received.record.payload == expected;
        },
        fetchtest::kWaitMs));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO,
                        "[Non-Elevated mode] **The specified network password is not correct. "
                        "Clear fileshare SSO credentials: success"));
    EXPECT_EQ(log.all().find("s3cret"), std::string::npos);
}

} // namespace
