// The merge of cookie texts per Access Point host.
#include "qrtp/tunnel/QRTPTunnel.h"

#include <gtest/gtest.h>

namespace {

TEST(StoreCookies, MergeTable) {
    struct Case {
        const char* stored; // null: the host has none yet
        const char* added;
        const char* expected;
    } cases[] = {
        // The first text is kept as it stands, unordered and untrimmed.
        {nullptr, "b=2;  a=1", "b=2;  a=1"},
        // New values win, old names missing from the new text stay, all in name order.
        {"ZOSID=old; lang=en", "ZOSID=new; abc=1", "ZOSID=new; abc=1; lang=en"},
        {"a=1", "  b = 2 ;c=3;", "a=1; b = 2; c=3"},
        // A value may itself hold "=".
        {"t=x=y", "u=1", "t=x=y; u=1"},
        // A part without "=" becomes a name with an empty value.
        {"a=1", "flag", "a=1; flag="},
        {"a=1", "", "a=1"},
    };
    for (const Case& c : cases) {
        QRTPTunnel::clearCookies();
        if (c.stored != nullptr)
            QRTPTunnel::storeCookies("ap.example", c.stored);
        QRTPTunnel::storeCookies("ap.example", c.added);
        EXPECT_EQ(QRTPTunnel::getCookies("ap.example"), c.expected)
            << (c.stored ? c.stored : "(none)") << " + " << c.added;
    }
}

TEST(StoreCookies, HostsAreSeparateAndCaseSensitive) {
    QRTPTunnel::clearCookies();
    QRTPTunnel::storeCookies("ap.example", "a=1");
    QRTPTunnel::storeCookies("AP.example", "b=2");
    EXPECT_EQ(QRTPTunnel::getCookies("ap.example"), "a=1");
    EXPECT_EQ(QRTPTunnel::getCookies("AP.example"), "b=2");
    EXPECT_EQ(QRTPTunnel::getCookies("other"), "");
}

} // namespace
