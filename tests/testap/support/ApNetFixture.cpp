/*
 * Starts a test Access Point on a certificate issued once per suite, and takes a raw TLS client
 * through the HTTP upgrade until records can flow. startAp must come before connectAndUpgrade,
 * which reads the port from ap.
 */
#include "testap/support/ApNetFixture.h"

#include "fixtures/servers/RawTlsClient.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"
#include "testap/record/RecordFramer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

std::vector<uint8_t> frame(uint16_t channel, uint8_t type, const std::vector<uint8_t>& payload) {
    return testap::RecordFramer::frame(testap::ApRecord{channel, type, payload});
}

void ApNetFixture::SetUpTestSuite() {
    pki = std::make_unique<testap::TestPki>(std::string(std::getenv("AMBREL_ROOT")) + "/pki");
    server = pki->goodServer();
}

void ApNetFixture::startAp(testap::TestAccessPoint::Config config) {
    config.certificateChainFile = server.chainFile;
    config.keyFile = server.keyFile;
    ap = std::make_unique<testap::TestAccessPoint>(config);
    ap->start();
    // A fatal assertion returns from this helper only; the calling test goes on unless it checks
    // for the failure.
    ASSERT_NE(ap->port(), 0);
}

void ApNetFixture::connectAndUpgrade(RawTlsClient& client) {
    ASSERT_TRUE(client.connect(ap->port(), pki->caFile()));
    client.write(kUpgrade);
    ASSERT_EQ(client.readHead(),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: QRTP/1.1\r\nConnection: Upgrade\r\n\r\n");
}
