// test-label: unit
#include "support/QtHarness.h"

#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using namespace qttest;

// Checks the conversion between dialog units and pixels, the measuring of text in those units, and
// a form that uses both to grow for a long note. The checks compare with the font's own metrics or
// use bounds, so they hold for whatever font is installed.
class QtMeasureTest : public ::testing::Test, public QtHarness {};

TEST_F(QtMeasureTest, DialogUnitsFollowTheDialogFontsAverageCharacter) {
    const DialogUnits& units = backend.units();
    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(units.charHeight(), metrics.height());
    EXPECT_EQ(units.toPixelsX(4), units.averageCharWidth());
    EXPECT_EQ(units.toPixelsY(8), units.charHeight());
    EXPECT_EQ(units.toPixelsX(400), 100 * units.averageCharWidth());
    // The way back must not lose a unit. With a character 7 pixels wide, 37 units are 64.75
    // pixels; cut to 64, they convert back to 36.57, which rounding down would turn into 36.
    EXPECT_GE(units.toUnitsX(units.toPixelsX(37)), 37);
    EXPECT_GE(units.toUnitsY(units.toPixelsY(37)), 37);
}

TEST_F(QtMeasureTest, TextIsMeasuredByLinesAndWrapped) {
    const TextExtent one = backend.measureText("Connected", 0, false);
    EXPECT_EQ(one.lines, 1);
    EXPECT_GE(one.height, 8);
    const TextExtent bold = backend.measureText("Connected", 0, true);
    EXPECT_GE(bold.width, one.width);
    // "\r\n" counts as one line break, so this makes three lines, not four.
    const TextExtent three = backend.measureText("a\r\nb\nc", 0, false);
    EXPECT_EQ(three.lines, 3);
    const std::string longLine(200, 'x');
    // The 60 letters without a space are far wider than 80 units, so the text must also break
    // inside a word to fit.
    const TextExtent wrapped =
        backend.measureText("word " + std::string(60, 'w') + " more words here", 80, false);
    EXPECT_GT(wrapped.lines, 1);
    EXPECT_LE(wrapped.width, 80);
    EXPECT_GT(backend.measureText(longLine, 0, false).width, 80);
}

TEST_F(QtMeasureTest, ADialogGrowsForTwelveLinesOfText) {
    ShownForm form(system);
    ASSERT_TRUE(form.create());
    const int heightBefore = view(form).height();
    std::string text;
    for (int i = 1; i <= 12; ++i)
        text += "Line " + std::to_string(i) + (i < 12 ? "\n" : "");
    const TextExtent extent = form.measureText(text, 180);
    EXPECT_EQ(extent.lines, 12);
    form.show(kNoteText, true);
    form.setRect(kNoteText, Rect{10, 104, 180, extent.height});
    form.setText(kNoteText, text);
    form.setSize(form.width(), form.height() + extent.height);

    QLabel* note = widget<QLabel>(form, kNoteText);
    const QFontMetrics metrics(note->font());
    EXPECT_GE(note->height(), 12 * metrics.lineSpacing());
    EXPECT_GE(note->heightForWidth(note->width()), 12 * metrics.lineSpacing());
    // heightForWidth() is the height the label needs at its present width; more than its real
    // height would mean that the last lines are cut off.
    EXPECT_LE(note->heightForWidth(note->width()), note->height());
    EXPECT_GE(view(form).height() - heightBefore, 12 * metrics.lineSpacing());
    EXPECT_GE(view(form).height(), note->geometry().bottom());
    form.destroyWindow();
}

} // namespace
