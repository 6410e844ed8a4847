// test-label: net
// Asking an Access Point to forget the file-share single-sign-on user: the fields its helper
// tunnel sends to the in-process test Access Point, and a missing server.
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/hub/ProxyClient.h"
#include "session/support/ConfigurationFetcherTestSupport.h"
#include "testap/ReceivedLog.h"

#include <memory>

namespace {

using fetchtest::bytesOf;
using fetchtest::FetcherToTestAp;
using fetchtest::kHost;
using fetchtest::kNoTimeLimit;

const uint8_t kFileshareDigest[16] = {};

class FileshareReset : public FetcherToTestAp {
protected:
    void SetUp() override {
        FetcherToTestAp::SetUp();
        ProxyClientServices services;
        services.app = &app;
        client = std::make_unique<ProxyClient>(services);
    }
    void TearDown() override {
        if (entry.helper) {
            entry.helper->stop();
            entry.helper = nullptr;
        }
        client.reset();
        FetcherToTestAp::TearDown();
    }

    // A live engine to the Access Point, as a load leaves it, and the entry's helper tunnel.
    void connect() {
        answer(QRTP_RECORD_CONFIG_REQUEST, [](const std::vector<uint8_t>&) {
            return std::vector<testap::ApRecord>{{0, QRTP_RECORD_RESPONSE, bytesOf("<c/>")}};
        });
        ByteBuffer reply;
        fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit);
        entry.host = kHost;
        entry.port = port;
        entry.helper = new QRTPTunnelHelper(kHost, port, kFileshareDigest);
    }

    std::unique_ptr<ProxyClient> client;
    ServerEntry entry;
};

TEST_F(FileshareReset, SendsEmptyUserAndPasswordWithTheDomainInOrder) {
    connect();
    for (const int flags : {0, 1, 2, 3}) {
        SCOPED_TRACE(flags);
        const std::string domain = "CORP" + std::to_string(flags);
        EXPECT_TRUE(client->clearFileshareSSOUserset(&entry, domain, flags));
        // The lock flags stay on this side.
        const std::vector<uint8_t> expected =
            bytesOf(std::string("username\0\0password\0\0domain\0", 27) + domain + std::string(1, '\0'));
        EXPECT_TRUE(ap->received().waitForRecord(
            [&](const testap::ReceivedRecord& received) {
                return received.record.type == QRTP_RECORD_SSO_RESPONSE &&
                       received.record.payload == expected;
            },
            fetchtest::kWaitMs));
    }
    EXPECT_EQ(receivedOfType(QRTP_RECORD_SSO_RESPONSE).size(), 4u);
}

TEST_F(FileshareReset, NoServerIsRefused) {
    EXPECT_FALSE(client->clearFileshareSSOUserset(nullptr, "CORP", 3));
    EXPECT_TRUE(receivedOfType(QRTP_RECORD_SSO_RESPONSE).empty());
}

} // namespace
