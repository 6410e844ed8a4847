#pragma once

#include "platform/ui/Painter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

struct ControlState;

// The headless back-end's painter: it draws nothing and keeps every call, so tests can check what a
// painted control draws and where. Text is measured as the headless back-end measures it.
class RecordingPainter : public Painter {
public:
    struct Operation {
        enum class Kind { Fill, Image, Text, CentredText, Ellipse } kind = Kind::Fill;
        PixelRect area; // Image and Text: x and y only
        int imageId = 0;
        uint32_t rgb = 0;
        std::string text;
        FontSpec font;
    };

    explicit RecordingPainter(PixelRect bounds) : area(bounds) {}

    // What the control's paint function draws into a surface of bounds.
    static std::vector<Operation> record(const ControlState& control, PixelRect bounds);

    const std::vector<Operation>& operations() const { return recorded; }

    PixelRect bounds() override { return area; }
    void fill(const PixelRect& where, uint32_t rgb) override;
    void image(int imageId, int x, int y) override;
    void text(int x, int y, const std::string& line, const FontSpec& font) override;
    void centredText(const PixelRect& where, const std::string& line, const FontSpec& font) override;
    void ellipse(const PixelRect& where) override;
    int textWidth(const std::string& line, const FontSpec& font) override;
    int lineHeight(const FontSpec& font) override;

private:
    PixelRect area;
    std::vector<Operation> recorded;
};

} // namespace platform::ui
