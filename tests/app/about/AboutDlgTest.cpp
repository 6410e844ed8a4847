// test-label: unit
#include "app/about/AboutDlg.h"

#include "app/support/HeadlessDialogs.h"
#include "platform/ui/headless/RecordingPainter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;

namespace {

using Operation = RecordingPainter::Operation;
using Lines = std::vector<std::string>;

// Checks the about box at three depths: the text helpers on their own, the painting of given lines
// on a recording painter, and the whole box opened on the headless back-end and dismissed with OK.
// Lines are joined with CR LF and split again at the same pair, and the painter tests read the
// recorded operations by index, so the order of drawing is part of what they fix.
TEST(AboutDlgTest, TheTextIsSplitAtLineBreaksWithoutAnEmptyLastLine) {
    EXPECT_EQ(AboutDlg::splitLines("a\r\nb\r\n"), (Lines{"a", "b"}));
    EXPECT_EQ(AboutDlg::splitLines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(AboutDlg::splitLines("a\nb"), (Lines{"a\nb"}));
    EXPECT_EQ(AboutDlg::aboutText("Ambrel", "9.1.0", "64-bit", "355353", "n"),
              "Ambrel 9.1.0, 64-bit, Build 355353\r\nn");
    // An empty build drops the whole ", Build" part and leaves no trailing comma.
    EXPECT_EQ(AboutDlg::aboutText("Ambrel", "9.1.0", "64-bit", "", "n"), "Ambrel 9.1.0, 64-bit\r\nn");
}

TEST(AboutDlgTest, TheMarkTakesThePlaceOfTheQuestionMarkAsACircledC) {
    RecordingPainter painter({0, 0, 200, 60});
    AboutDlg::paintLines(painter, {"plain line", "Copyright ? 2026"});
    const std::vector<Operation>& drawn = painter.operations();
    // One operation for the plain line and four for the second: the text before the mark, the c,
    // its circle, the text after it.
    ASSERT_EQ(drawn.size(), 5u);
    const int height = painter.lineHeight({});
    EXPECT_EQ(drawn[0].kind, Operation::Kind::Text);
    EXPECT_EQ(drawn[0].text, "plain line");
    EXPECT_EQ(drawn[0].area.y, 0);
    EXPECT_EQ(drawn[1].text, "Copyright ");
    EXPECT_EQ(drawn[1].area.y, height);
    const PixelRect square{painter.textWidth("Copyright ", {}), height, height, height};
    EXPECT_EQ(drawn[2].kind, Operation::Kind::CentredText);
    EXPECT_EQ(drawn[2].text, "c");
    EXPECT_EQ(drawn[2].area, square);
    EXPECT_EQ(drawn[2].font.sizeDelta, 1);
    EXPECT_EQ(drawn[3].kind, Operation::Kind::Ellipse);
    // With a line height of 16 the circle is 14 by 14, one pixel in from either side and flush
    // with the bottom of the square.
    EXPECT_EQ(drawn[3].area, (PixelRect{square.x + 1, square.y + 2, height - 2, height - 2}));
    EXPECT_EQ(drawn[4].text, " 2026");
    EXPECT_EQ(drawn[4].area.x, square.x + height);
}

TEST(AboutDlgTest, TheBoxShowsProductVersionEditionAndBuildOverTheNotice) {
    HeadlessDialogs gui;
    AboutDlg about(gui.system);
    std::vector<Operation> drawn;
    gui.answer([&](Dialog& open) {
        drawn = RecordingPainter::record(*open.control(AboutDlg::kTextArea), {0, 0, 220, 60});
        open.userClicks(IDOK);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    ASSERT_EQ(about.lines().size(), 5u);
    EXPECT_EQ(about.lines()[0], "Ambrel 9.1.0, 64-bit, Build 355353");
    EXPECT_EQ(about.lines()[3], "");
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0].text, "Ambrel 9.1.0, 64-bit, Build 355353");
}

} // namespace
