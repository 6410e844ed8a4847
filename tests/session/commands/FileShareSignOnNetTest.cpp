// test-label: net
// The file-share sign-on answers reach the Access Point as one SSO_RESPONSE record on the helper
// tunnel; a cancelled prompt sends nothing.
#include "session/support/ConfigurationFetcherTestSupport.h"
#include "session/support/FileShareSignOnTestSupport.h"

#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/RecordedLogLines.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/hub/ProxyClient.h"
#include "testap/ReceivedLog.h"

#include <memory>

namespace {

using fetchtest::bytesOf;
using fetchtest::kHost;
using fetchtest::kNoTimeLimit;

// Runs the file-share sign-on against a test Access Point and compares the bytes that arrive
// there. SetUp first requests a configuration, which leaves a live engine, and then gives the
// client a server entry with a helper tunnel for the same host and port. The faked dialog supplies
// the answers, and signOnFileShare sends them over that tunnel as names and values, each ended by
// a zero byte.
const uint8_t kDigest[16] = {};

class FileShareSignOnToAp : public fetchtest::FetcherToTestAp {
protected:
    void SetUp() override {
        FetcherToTestAp::SetUp();
        ProxyClientServices services;
        services.app = &app;
        client = std::make_unique<ProxyClient>(services);
        // A live engine to the Access Point, as the load leaves it.
        answer(QRTP_RECORD_CONFIG_REQUEST, [](const std::vector<uint8_t>&) {
            return std::vector<testap::ApRecord>{{0, QRTP_RECORD_RESPONSE, bytesOf("<c/>")}};
        });
        ByteBuffer reply;
        // The request is made for the connection it leaves behind; the reply itself is not looked
        // at.
        fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit);
        server = ProxyClientTestAccess::addServerEntry(*client, kHost, port);
        server->helper = new QRTPTunnelHelper(kHost, port, kDigest);
        signontest::prepare(config, kHost, port);
    }
    void TearDown() override {
        // Teardown runs against the order of SetUp: the tunnel is stopped and dropped, then the
        // client goes, and the base class comes last.
        server->helper->stop();
        server->helper = nullptr;
        client.reset();
        FetcherToTestAp::TearDown();
    }

    RecordedLogLines log;
    std::unique_ptr<ProxyClient> client;
    std::shared_ptr<ServerEntry> server;
    ConfigCache config;
};

TEST_F(FileShareSignOnToAp, AnswersAreSentInFieldOrder) {
    app.desktopDialogs.onSSO = [](std::vector<SSOField>& fields) {
        fields[0].value = "alice";
        fields[1].value = "pa55word";
        return dialog_result::kOk;
    };
    config.ssoInfos = {
        signontest::record(u"\\\\files\\team", SSOInfo::kDomainGiven | SSOInfo::kDomainLocked)};
    MapDriveEntry entry = signontest::shareDrive(u"\\\\files\\team");
    ProxyClientTestAccess::signOnFileShare(*client, config, entry);
    EXPECT_EQ(entry.ssoRecord, &config.ssoInfos[0]);
    // The length is given because the text contains zero bytes, at the first of which a plain C
    // string would end. 45 is 9+6 for the user name, 9+9 for the password and 7+5 for the domain,
    // each with its zero byte.
    const std::vector<uint8_t> expected =
        bytesOf(std::string("username\0alice\0password\0pa55word\0domain\0CORP\0", 45));
    EXPECT_TRUE(ap->received().waitForRecord(
        [&](const testap::ReceivedRecord& received) {
            return received.record.type == QRTP_RECORD_SSO_RESPONSE && received.record.payload == expected;
        },
        fetchtest::kWaitMs));
    EXPECT_EQ(receivedOfType(QRTP_RECORD_SSO_RESPONSE).size(), 1u);
    EXPECT_EQ(log.all().find("pa55word"), std::string::npos);
}

TEST_F(FileShareSignOnToAp, CancelSendsNothing) {
    // That nothing was sent cannot be waited for. A second, accepted prompt therefore follows and
    // supplies a record to wait for.
    app.desktopDialogs.onSSO = [](std::vector<SSOField>&) { return dialog_result::kCancel; };
    config.ssoInfos = {signontest::record(u"\\\\files\\team", 0)};
    MapDriveEntry entry = signontest::shareDrive(u"\\\\files\\team");
    ProxyClientTestAccess::signOnFileShare(*client, config, entry);
    EXPECT_EQ(entry.ssoRecord, nullptr);
    // A later answer is the first SSO record the Access Point sees.
    app.desktopDialogs.onSSO = [](std::vector<SSOField>&) { return dialog_result::kOk; };
    ProxyClientTestAccess::signOnFileShare(*client, config, entry);
    // The empty password is a lone zero byte: 9+7, 9+1 and 7+5 make 38. The domain is sent
    // although the record's flags are 0 and the prompt shows no such field.
    const std::vector<uint8_t> later =
        bytesOf(std::string("username\0preset\0password\0\0domain\0CORP\0", 38));
    EXPECT_TRUE(ap->received().waitForRecord(
        [&](const testap::ReceivedRecord& received) {
            return received.record.type == QRTP_RECORD_SSO_RESPONSE && received.record.payload == later;
        },
        fetchtest::kWaitMs));
    // A record sent by the cancelled prompt would raise this count to two.
    EXPECT_EQ(receivedOfType(QRTP_RECORD_SSO_RESPONSE).size(), 1u);
}

} // namespace
