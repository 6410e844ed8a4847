#pragma once

// A test Access Point with a certificate from a test authority, and raw TLS clients that talk to
// it, for the network tests of the Access Point itself.
#include "fixtures/servers/RawTlsClient.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"
#include "testap/record/RecordFramer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Long enough for any loaded machine: the waits end as soon as the event happens.
constexpr int kWaitMs = RawTlsClient::kWaitMs;

inline const std::string kUpgrade = "GET /zo/tunnel HTTP/1.0\r\n"
                                    "Host: localhost:8443\r\n"
                                    "User-Agent: Ambrel/4.5 (WinNT/2000/XP)\r\n"
                                    "Upgrade: QRTP/1.1\r\n"
                                    "Connection: Upgrade\r\n"
                                    "Cookie: ZOSID=s1\r\n"
                                    "\r\n";

std::vector<uint8_t> frame(uint16_t channel, uint8_t type, const std::vector<uint8_t>& payload);

class ApNetFixture : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite() { pki.reset(); }

    void startAp(testap::TestAccessPoint::Config config = {});

    // Connects, upgrades and checks the plain 101 answer.
    void connectAndUpgrade(RawTlsClient& client);

    static inline std::unique_ptr<testap::TestPki> pki;
    static inline testap::TestPki::Issued server;
    std::unique_ptr<testap::TestAccessPoint> ap;
};
