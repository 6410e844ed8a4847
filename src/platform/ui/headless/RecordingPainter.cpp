/*
 * Runs a control's paint function against a painter that appends one Operation per drawing call,
 * so the returned list is in call order. Text is measured with fixed numbers, so a paint function
 * that places things by textWidth and lineHeight does not depend on the fonts installed.
 */
#include "platform/ui/headless/RecordingPainter.h"

#include "platform/ui/ControlState.h"

namespace platform::ui {

namespace {

constexpr int kPaintCharWidth = 6;
constexpr int kPaintLineHeight = 13;

} // namespace

std::vector<RecordingPainter::Operation> RecordingPainter::record(const ControlState& control,
                                                                  PixelRect bounds) {
    RecordingPainter painter(bounds);
    // A control without a paint function gives an empty list.
    if (control.paint)
        control.paint(painter);
    return painter.recorded;
}

void RecordingPainter::fill(const PixelRect& where, uint32_t rgb) {
    recorded.push_back({Operation::Kind::Fill, where, 0, rgb, {}, {}});
}

void RecordingPainter::image(int imageId, int x, int y) {
    recorded.push_back({Operation::Kind::Image, {x, y, 0, 0}, imageId, 0, {}, {}});
}

void RecordingPainter::text(int x, int y, const std::string& line, const FontSpec& font) {
    recorded.push_back({Operation::Kind::Text, {x, y, 0, 0}, 0, 0, line, font});
}

void RecordingPainter::centredText(const PixelRect& where, const std::string& line, const FontSpec& font) {
    recorded.push_back({Operation::Kind::CentredText, where, 0, 0, line, font});
}

void RecordingPainter::ellipse(const PixelRect& where) {
    recorded.push_back({Operation::Kind::Ellipse, where, 0, 0, {}, {}});
}

// Counts the string's bytes, so a letter of two UTF-8 bytes counts twice. Bold adds a pixel per
// byte: "abc" is 18 wide, 21 in bold.
int RecordingPainter::textWidth(const std::string& line, const FontSpec& font) {
    return static_cast<int>(line.size()) * (kPaintCharWidth + (font.bold ? 1 : 0));
}

int RecordingPainter::lineHeight(const FontSpec& font) {
    return kPaintLineHeight + font.sizeDelta;
}

} // namespace platform::ui
