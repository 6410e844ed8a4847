// test-label: unit
#include "base/text/WebAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WebAddress, OnlyHttpAndHttpsAddressesOfOneWordAreWebAddresses) {
    // The scheme may be in either case, but something must follow the two slashes. A raw blank or
    // control character, 0x7F included, rejects the address, while an encoded %20 passes.
    const struct {
        // A std::string with an explicit length can hold the NUL of the last row: 23 characters,
        // the NUL and "x" make 25.
        std::string text;
        bool web;
    } cases[] = {
        {"https://portal.example/welcome?a=1", true},
        {"HTTP://portal.example", true},
        {"http://portal.example/a%20b", true},
        {"", false},
        {"http", false},
        {"https://", false},
        {"https:/x", false},
        {"httpsx://ap", false},
        {"file:///bin/sh", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"ftp://files.example/", false},
        {"https://portal.example/ -e sh", false},
        {"https://portal.example/\tx", false},
        {"https://portal.example/\nsecond", false},
        {"https://portal.example/\x7f", false},
        {std::string("https://portal.example/\0x", 25), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWebAddress(c.text), c.web) << c.text;
}

} // namespace
