/*
 * Checks that parseListenAddress accepts a full dotted IPv4 address with a port from 0 to 65535,
 * and refuses host names, IPv6, missing parts and trailing text.
 */
#include "testap/program/ListenAddress.h"

#include <gtest/gtest.h>

namespace {

TEST(ListenAddress, ReadsAddressAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:8443", true, "127.0.0.1", 8443},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"10.1.2.3:65535", true, "10.1.2.3", 65535},
        {"localhost:443", false, "", 0},
        {"[::1]:443", false, "", 0},
        {"10.1.2:443", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:099999", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":443", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:44x", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"1.2.3.4:5:6", false, "", 0},
    };
    for (const Case& c : cases) {
        // Start values that no accepted case produces: after a refusal both must still be there,
        // so a caller's defaults survive bad input.
        std::string address = "unchanged";
        uint16_t port = 7;
        EXPECT_EQ(testap::parseListenAddress(c.text, address, port), c.ok) << c.text;
        EXPECT_EQ(address, c.ok ? c.address : "unchanged") << c.text;
        EXPECT_EQ(port, c.ok ? c.port : 7) << c.text;
    }
}

} // namespace
