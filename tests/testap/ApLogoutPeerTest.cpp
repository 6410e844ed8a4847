// test-label: peer
// curl asks the test Access Point to end a web session, as a client's logout does.
#include "fixtures/process/ProgramOutput.h"
#include "testap/support/ApNetFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ApLogoutPeer = ApNetFixture;

TEST_F(ApLogoutPeer, AnswersCurlWithTheScriptedStatus) {
    startAp();
    const std::string url = "https://localhost:" + std::to_string(ap->port()) + "/zo/logout";
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        ap->script().setLogoutStatus(status);
        // The body goes to /dev/null and --write-out prints the status code, so the program's
        // whole output is "200" or "500". Without --fail, curl prints the code for a 500 as well.
        // The test's own CA file lets curl verify the certificate for localhost.
        EXPECT_EQ(programOutput({"curl", "--silent", "--http1.1", "--max-time", "60", "--cacert",
                                 pki->caFile(), "--user-agent", "Ambrel", "--cookie", "ZOSID=s1; ZOAK=k1",
                                 "--output", "/dev/null", "--write-out", "%{http_code}", url}),
                  std::to_string(status));
    }
    // Counted from 0, this is the second logout, the one answered with 500.
    const auto request = ap->received().waitForLogout(1, kWaitMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->requestLine(), "GET /zo/logout HTTP/1.1");
    EXPECT_EQ(request->value("User-Agent"), "Ambrel");
    EXPECT_EQ(request->cookie("ZOSID"), "s1");
    EXPECT_EQ(request->cookie("ZOAK"), "k1");
}

} // namespace
