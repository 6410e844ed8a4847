// test-label: unit
// Requests of the configuration fetcher that fail before anything is sent.
#include "session/fetch/ConfigurationFetcher.h"
#include "base/objects/Reference.h"
#include "base/text/ByteBuffer.h"
#include "fixtures/log/EzoCode.h"
#include "qrtp/record/QRTPBufferException.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct OversizedRequest {
    const char* name;
    std::string text; // configuration name or file path
    std::string userAgent;
};

void PrintTo(const OversizedRequest& request, std::ostream* out) {
    *out << request.name;
}

class RequestTooLong : public testing::TestWithParam<OversizedRequest> {};

// The request record is built in a 1024-byte buffer: what does not fit is refused before any
// connection to the Access Point is made.
TEST_P(RequestTooLong, IsRefusedBeforeConnecting) {
    Reference<ConfigurationFetcher> fetcher = new ConfigurationFetcher;
    ByteBuffer reply;
    const OversizedRequest& request = GetParam();
    EXPECT_EQ(ezoCodeOf([&] {
                  fetcher->requestConfiguration("ap.invalid", 443, request.text, &reply, request.userAgent,
                                                1000);
              }),
              QRTPBufferException::CODE);
    EXPECT_EQ(ezoCodeOf([&] {
                  fetcher->requestFile("ap.invalid", 443, request.text, &reply, request.userAgent, 1000);
              }),
              QRTPBufferException::CODE);
    EXPECT_EQ(QRTPTunnel::getChannelEngineCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, RequestTooLong,
    testing::Values(OversizedRequest{"Name", std::string(1100, 'n'), ""},
                    OversizedRequest{"UserAgent", "corp", std::string(1100, 'u')},
                    OversizedRequest{"Together", std::string(600, 'n'), std::string(600, 'u')}),
    [](const testing::TestParamInfo<OversizedRequest>& info) { return std::string(info.param.name); });

} // namespace
