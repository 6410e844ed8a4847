// Links of the command line: what parseLink reads from them and what confirmLink asks.
#include "app/startup/ConfirmLink.h"
#include "app/startup/ParseLink.h"
#include "app/startup/RecordingStartupActions.h"

#include <gtest/gtest.h>

namespace {

// Takes both forms of a link apart. Scheme and the fixed "/zo/client/conf/" path match in any
// case, while host and configuration keep their letters. Without a port it is 443.
TEST(ParseLink, ReadsHostPortAndConfiguration) {
    struct Case {
        std::string text;
        std::string host;
        uint16_t port;
        std::string conf;
    };
    // The configuration is everything after the slash that ends the host part, so "x/y" keeps its
    // slash and the colons in "conf:with:colons" are not taken for a port. Host and configuration
    // may be empty, leading zeros of a port do not count, and a host of 255 characters is the
    // longest accepted, with or without a port.
    const Case cases[] = {
        {"qrtp://ap.example.com:8443/office", "ap.example.com", 8443, "office"},
        {"https://ap.example.com/zo/client/conf/office", "ap.example.com", 443, "office"},
        {"HTTPS://AP/ZO/Client/CONF/Office", "AP", 443, "Office"},
        {"QrTp://ap/x/y", "ap", 443, "x/y"},
        {"qrtp://ap:1/office", "ap", 1, "office"},
        {"qrtp://ap:65535/office", "ap", 65535, "office"},
        {"qrtp://ap:08443/office", "ap", 8443, "office"},
        {"https://ap:444/zo/client/conf/", "ap", 444, ""},
        {"qrtp:///office", "", 443, "office"},
        {"qrtp://ap/", "ap", 443, ""},
        {"qrtp://ap/conf:with:colons", "ap", 443, "conf:with:colons"},
        {"qrtp://" + std::string(255, 'h') + "/c", std::string(255, 'h'), 443, "c"},
        {"qrtp://" + std::string(255, 'h') + ":1/c", std::string(255, 'h'), 1, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Link> link = parseLink(c.text);
        // Stops the test at a link that was not read, since the lines below use its value.
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->host, c.host);
        EXPECT_EQ(link->port, c.port);
        EXPECT_EQ(link->conf, c.conf);
    }
}

TEST(ParseLink, RefusesOtherForms) {
    const std::string refused[] = {
        "https://ap/other/path/office",
        "https://ap:443/zo/client/office",
        "qrtp://ap",
        "qrtp://ap:8443",
        "http://ap/zo/client/conf/office",
        "qrtp:/ap/office",
        "",
        "qrtp://" + std::string(256, 'h') + "/c",
        "qrtp://" + std::string(256, 'h') + ":8443/c",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(parseLink(text).has_value()) << text;
}

// A port the link does not really name would send the load, and its login, somewhere else.
TEST(ParseLink, RefusesPortsOutsideOneTo65535AndPortsThatAreNoNumber) {
    // Cut to 16 bits, 99999 would become 34463 and 65536 would become 0, so the range has to be
    // checked before the value is narrowed. An empty port is refused and does not fall back to
    // 443, and signs, blanks, hexadecimal and trailing letters are refused as well.
    const std::string refused[] = {
        "qrtp://127.0.0.1:99999/demo",
        "qrtp://127.0.0.1:65536/demo",
        "qrtp://127.0.0.1:-1/demo",
        "qrtp://127.0.0.1:0/demo",
        "qrtp://127.0.0.1:00000/demo",
        "qrtp://127.0.0.1:99999999999999999999/demo",
        "qrtp://127.0.0.1:/demo",
        "qrtp://127.0.0.1:abc/demo",
        "qrtp://127.0.0.1:443x/demo",
        "qrtp://127.0.0.1:+443/demo",
        "qrtp://127.0.0.1: 443/demo",
        "qrtp://127.0.0.1:0x1bb/demo",
        "https://127.0.0.1:70000/zo/client/conf/demo",
        "https://127.0.0.1:-443/zo/client/conf/demo",
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(parseLink(text).has_value()) << text;
}

TEST(ParseLink, KnowsLinkArguments) {
    EXPECT_TRUE(isLinkArgument("HTTPS://x"));
    EXPECT_TRUE(isLinkArgument("qrtp://"));
    EXPECT_FALSE(isLinkArgument("qrtp:/x"));
    EXPECT_FALSE(isLinkArgument("-https://x"));
}

TEST(ConfirmLink, NamesThePortOnlyWhenItIsNotTheDefault) {
    // The default port is left out of the question; 444 is added to the host after a colon.
    EXPECT_EQ(confirmLinkText("ap.example.com", 443, "office"),
              "Do you want to load and start the tunnel configuration \"office\" from \"ap.example.com\"?");
    EXPECT_EQ(
        confirmLinkText("ap.example.com", 444, "office"),
        "Do you want to load and start the tunnel configuration \"office\" from \"ap.example.com:444\"?");
}

TEST(ConfirmLink, AsksInAWarningBoxAndTakesOnlyOk) {
    RecordingStartupActions actions;
    // Link takes host, configuration and port in this order, while confirmLinkText() takes the
    // port before the configuration.
    const Link link{"ap", "office", 444};
    // Relies on the answer the recorder gives by default, which counts as consent.
    EXPECT_TRUE(confirmLink(link, actions));
    ASSERT_EQ(actions.calls.size(), 1u);
    EXPECT_EQ(actions.calls[0], "box:Ambrel:49:" + confirmLinkText("ap", 444, "office"));
    // Anything other than OK declines, 0 included, so a box that returned no choice does not start
    // the load.
    for (const int answer : {2, 0, 7}) {
        actions.answer = answer;
        EXPECT_FALSE(confirmLink(link, actions)) << answer;
    }
}

} // namespace
