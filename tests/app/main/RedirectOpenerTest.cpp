// test-label: unit
#include "app/main/RedirectOpener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what a RedirectOpener hands to the function it is constructed with, so no program is
// started. Each table row gets a fresh recorder and opener, and the result of open, the number of
// recorded calls and their arguments are compared with the row. The last test replaces the
// recorder with a function that returns 31 and expects open to report false.
struct OpenCall {
    std::string verb;
    std::string file;
    bool parameters = false;
};

TEST(RedirectOpener, OnlyWebAddressesReachTheOpenerAsTheirOneArgument) {
    struct Case {
        std::string target;
        bool opened;
    };
    const Case cases[] = {
        {"https://portal.example/welcome?a=1", true},
        {"HTTP://portal.example", true},
        {"http://portal.example/a%20b", true},
        {"", false},
        {"https://", false},
        {"file:///bin/sh", false},
        {"/usr/bin/xterm", false},
        {"xterm -e sh", false},
        {"javascript:alert(1)", false},
        {"https://portal.example/ -e sh", false},
        {"https://portal.example/\nsecond", false},
        {"ftp://files.example/", false},
    };
    for (const Case& c : cases) {
        std::vector<OpenCall> calls;
        RedirectOpener opener(
            [&calls](void*, const char* verb, const char* file, const char* parameters, const char*, int) {
                calls.push_back({verb, file, parameters != nullptr});
                // Counts as a successful start, while the 31 of the next test counts as a failure;
                // this fits the ShellExecute convention that results above 32 mean success.
                return 42;
            });
        EXPECT_EQ(opener.open(c.target), c.opened) << c.target;
        // A refused target must not reach the function at all. The assertion also guards the
        // access to calls[0] below.
        ASSERT_EQ(calls.size(), c.opened ? 1u : 0u) << c.target;
        if (c.opened) {
            EXPECT_EQ(calls[0].verb, "open");
            EXPECT_EQ(calls[0].file, c.target);
            EXPECT_FALSE(calls[0].parameters);
        }
    }
}

TEST(RedirectOpener, AFailedStartIsReported) {
    RedirectOpener opener([](void*, const char*, const char*, const char*, const char*, int) { return 31; });
    EXPECT_FALSE(opener.open("https://portal.example"));
}

} // namespace
