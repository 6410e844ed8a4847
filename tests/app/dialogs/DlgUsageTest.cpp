// test-label: unit
#include "app/dialogs/DlgUsage.h"

#include "app/support/HeadlessDialogTest.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::ui;

namespace {

// Checks the usage window by capturing its whole text and comparing its start, one option in the
// middle, its end and its number of lines.
class DlgUsageTest : public HeadlessDialogTest {};

TEST_F(DlgUsageTest, ShowsTheUsageLinesEachEndedByCrLf) {
    std::string shown;
    answer(DlgUsage::kTemplateId, [&](Dialog& d) {
        shown = d.text(DlgUsage::kText);
        d.userClicks(IDOK);
    });
    DlgUsage usage(system, 0);

    EXPECT_EQ(usage.DoModal(), IDOK);
    EXPECT_EQ(usage.title(), "Ambrel usage");
    EXPECT_TRUE(
        shown.starts_with("usage: Ambrel [-dontlisten] [-noautostart] [-dontwarnonlink] [-noupdatecheck] "
                          "[qrtp://<host>/<conf>]\r\n\r\n-dontlisten - "));
    EXPECT_NE(shown.find("\r\n-restoredns - Restore DNS settings and exit.\r\n"), std::string::npos);
    EXPECT_TRUE(
        shown.ends_with("qrtp://<host>/<conf> - Load the configuration <conf> from server <host>.\r\n"));
    size_t lineEnds = 0;
    // Each search starts two characters on, just past the pair already found. The eight line ends
    // are the usage line, the blank line below it and six lines of description.
    for (size_t at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at + 2))
        ++lineEnds;
    EXPECT_EQ(lineEnds, 8u);
}

} // namespace
