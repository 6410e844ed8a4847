// What a second copy says of a link the running copy did not take, from the code alone.
#include "app/startup/HandOffText.h"
#include "base/ezo/CEzoResourceLoader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class HandOffText : public testing::Test {
protected:
    static void SetUpTestSuite() { CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false); }
};

TEST_F(HandOffText, SaysWhatTheCodeAloneTellsWithoutFiguresItDoesNotHave) {
    const struct {
        int result;
        std::string said;
    } rows[] = {
        {5030190, "5030190 Too many resources in the configuration (the running instance shows the details)"},
        {5030210,
         "5030210 Document from the Access Point too large (the running instance shows the details)"},
        {666, "the running instance ended before it loaded it"},
        {5040012, "the running instance ended before it loaded it"},
        {5040010, "5040010 Could not communicate with application"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(handOffRefusalText(row.result), row.said) << row.result;
}

// A load of the running copy that failed showed its own alert there, unless its routing keeps that
// error to the log: a second window on top would only repeat it. When the hand-off failed, or the
// running copy turned the link away unloaded, nothing showed there.
TEST_F(HandOffText, OnlyAFailedLoadTheRunningCopyShowedNeedsNoWindowHere) {
    const struct {
        int result;
        bool shownThere;
    } rows[] = {
        {5030189, true},  // no such configuration
        {1032026, true},  // the Access Point's own "no such configuration"
        {5030190, true},  // too many resources
        {5030111, true},  // a balloon at its tray icon
        {5030008, false}, // a refused connection goes only to its log
        {5030010, false}, // only to its log
        {666, false},     // the running copy ended first, or gave way to another load
        {5040001, false}, // the link is too long to hand over
        {5040008, false}, {5040009, false}, {5040010, false}, {5040011, false},
        {5040012, false}, {5040013, false}, {5030162, false}, // more loader connections than it holds
        {5030159, false},                                     // a load it gave up
    };
    for (const auto& row : rows)
        EXPECT_EQ(handOffRefusalShownThere(row.result), row.shownThere) << row.result;
}

// The Access Point is named with its port, the default one too: two Access Points on one host
// differ only there.
TEST_F(HandOffText, LinesNameTheLinkAndItsAccessPointWithThePort) {
    EXPECT_EQ(
        handOffRefusedLine({"127.0.0.1", "demo", 8443}, 666),
        "the running instance did not take the link to \"demo\" on 127.0.0.1:8443: the running instance "
        "ended before it loaded it");
    EXPECT_EQ(handOffWaitingLine({"ap.example", "demo", 443}),
              "the running instance has taken the link to \"demo\" on ap.example:443 and not loaded it yet; "
              "waiting for it (it loads one link at a time)");
    EXPECT_EQ(handOffLoadedLine({"ap.example", "demo", 443}),
              "the running instance loaded the link to \"demo\" on ap.example:443");
}

TEST_F(HandOffText, ALinksTextsReachTheTerminalEscaped) {
    EXPECT_EQ(handOffWaitingLine({"ap\x1b[2J", "\x1b]0;owned\a", 443}),
              "the running instance has taken the link to \"\\x1B]0;owned\\x07\" on ap\\x1B[2J:443 and not "
              "loaded it yet; waiting for it (it loads one link at a time)");
}

} // namespace
