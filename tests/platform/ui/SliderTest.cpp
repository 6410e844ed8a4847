// test-label: unit
#include "UiHarness.h"
#include "platform/ui/controls/TrackBar.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace uitest;

// Moves two sliders on a dialog page and checks the positions kept, the messages sent and the tool
// tip text. The page records vertical scrolls in one list and what reaches onMessage in another,
// so a test can see which way a move was reported. Changes made by the program are clamped and
// silent; those made as the user can be refused and are reported. SetUp opens the page, and its
// start-up handler gives the level slider the range 0 to 5 that the tests count on.
constexpr int kLevel = 1025;
constexpr int kLying = 1026;

// The diagnostic page's slider: six levels from Trace (top) to Off, its tool tip the level name;
// and a lying one.
DialogTemplate levelTemplate() {
    // The vertical flag decides the route of a move: this slider reports through onVScroll, while
    // the second one has no flags and sends the horizontal message.
    const uint32_t upright = style::kVertical | style::kAutoTicks | style::kToolTips;
    return pageTemplate(227, {{ControlKind::Slider, kLevel, "", {180, 60, 20, 80}, upright},
                              {ControlKind::Slider, kLying, "", {10, 140, 80, 14}, 0}});
}

class LevelPage : public Dialog {
public:
    explicit LevelPage(WindowSystem& system) : Dialog(system, levelTemplate()) {}

    // (control, code, position) of each kVScroll.
    std::vector<std::tuple<int, uint16_t, int>> scrolls;
    // Message numbers that arrived at onMessage, where the horizontal scrolls end up.
    std::vector<uint32_t> others;
    bool named = false;

protected:
    // Six positions for the six names in onToolTipText; a wider range would let the position index
    // past that array.
    void onInitDialog() override { setRange(kLevel, 0, 5); }
    void onVScroll(int controlId, uint16_t code, int position) override {
        scrolls.emplace_back(controlId, code, position);
    }
    intptr_t onMessage(Message& message) override {
        others.push_back(message.message);
        return 0;
    }
    std::string onToolTipText(int controlId) override {
        static const char* const names[] = {"Trace", "Debug", "Information", "Warning", "Error", "Off"};
        // With named off, or for another control, the base class answers; for the level slider
        // that is the position as digits, such as "4".
        return named && controlId == kLevel ? names[position(kLevel)] : Dialog::onToolTipText(controlId);
    }
};

class SliderTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running on a page that never opened.
    void SetUp() override { ASSERT_TRUE(page.create()); }

    // Declared before page, which is built from ui.system and must be gone before it.
    Harness ui;
    LevelPage page{ui.system};
};

TEST_F(SliderTest, ThePositionStaysInsideTheRange) {
    const struct {
        int position;
        int kept;
    } table[] = {{3, 3}, {0, 0}, {5, 5}, {-1, 0}, {9, 5}};
    for (const auto& row : table) {
        page.setPosition(kLevel, row.position);
        EXPECT_EQ(page.position(kLevel), row.kept) << row.position;
    }
    page.setPosition(kLevel, 4);
    // Narrowing the range pulls the position along, from 4 to the new maximum 2, and like
    // setPosition it reports no scroll.
    page.setRange(kLevel, 0, 2);
    EXPECT_EQ(page.position(kLevel), 2);
    EXPECT_TRUE(page.scrolls.empty());
}

TEST_F(SliderTest, AMoveReportsItsPositionAndItsEnd) {
    EXPECT_TRUE(page.userSlides(kLevel, 4));
    EXPECT_EQ(page.position(kLevel), 4);
    using Scroll = std::tuple<int, uint16_t, int>;
    // The end-of-move report carries position 0, not 4, so a handler must take the position from
    // the first report or ask the slider.
    EXPECT_EQ(page.scrolls,
              (std::vector<Scroll>{{kLevel, trackbar::kThumbPosition, 4}, {kLevel, trackbar::kEndTrack, 0}}));

    page.scrolls.clear();
    // A drag reports each step as tracking and sends no end, yet the position has already
    // followed.
    EXPECT_TRUE(page.userDragsSlider(kLevel, 1));
    EXPECT_TRUE(page.userDragsSlider(kLevel, 0));
    EXPECT_EQ(page.position(kLevel), 0);
    EXPECT_EQ(page.scrolls,
              (std::vector<Scroll>{{kLevel, trackbar::kThumbTrack, 1}, {kLevel, trackbar::kThumbTrack, 0}}));
}

TEST_F(SliderTest, AMoveOutsideTheRangeOrOfADisabledSliderIsRefused) {
    page.setPosition(kLevel, 2);
    // One past the maximum is refused, not clamped to 5 as setPosition would do.
    EXPECT_FALSE(page.userSlides(kLevel, 6));
    EXPECT_FALSE(page.userDragsSlider(kLevel, -1));
    page.enable(kLevel, false);
    EXPECT_FALSE(page.userSlides(kLevel, 3));
    EXPECT_FALSE(page.userSlides(9999, 3));
    EXPECT_EQ(page.position(kLevel), 2);
    EXPECT_TRUE(page.scrolls.empty());
}

TEST_F(SliderTest, ALyingSliderSendsTheHorizontalMessage) {
    EXPECT_TRUE(page.userSlides(kLying, 50));
    EXPECT_TRUE(page.scrolls.empty());
    // One move sends two messages here, just as a vertical move makes two onVScroll calls.
    EXPECT_EQ(page.others, (std::vector<uint32_t>{message::kHScroll, message::kHScroll}));
}

TEST_F(SliderTest, TheToolTipAsksTheDialogForItsText) {
    page.setPosition(kLevel, 4);
    EXPECT_EQ(page.toolTipText(kLevel), "4");
    page.named = true;
    EXPECT_EQ(page.toolTipText(kLevel), "Error");
    // The text is asked for anew after the move, so it follows the position from "Error" to
    // "Trace".
    page.userSlides(kLevel, 0);
    EXPECT_EQ(page.toolTipText(kLevel), "Trace");
    EXPECT_EQ(page.toolTipText(9999), "");
}

TEST(TrackBarCodes, ThePositionTravelsInTheHighWordSigned) {
    // The position is kept as a signed 16-bit value: 32767 is the largest that fits, and -3 must
    // come back as -3, not as 65533.
    for (int position : {0, 5, 32767, -3}) {
        const uintptr_t packed = trackbar::makeScroll(trackbar::kThumbTrack, position);
        EXPECT_EQ(trackbar::scrollCode(packed), trackbar::kThumbTrack);
        EXPECT_EQ(trackbar::scrollPosition(packed), position);
    }
}

} // namespace
