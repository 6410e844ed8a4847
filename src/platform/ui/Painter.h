#pragma once

#include <cstdint>
#include <string>

namespace platform::ui {

// A rectangle in pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The dialog font, bold or not, and larger or smaller by sizeDelta pixels.
struct FontSpec {
    bool bold = false;
    int sizeDelta = 0;
    bool operator==(const FontSpec&) const = default;
};

// What a painted control draws with, in its own pixels (0, 0 its top left corner), in place of a
// device context: the back-end gives one to the control's paint function whenever the control is
// drawn (the headless one records the calls).
class Painter {
public:
    virtual ~Painter() = default;
    virtual PixelRect bounds() = 0;
    virtual void fill(const PixelRect& area, uint32_t rgb) = 0;
    // An image resource (ImageResources.h) with its top left corner at x, y.
    virtual void image(int imageId, int x, int y) = 0;
    // One line of text, its top at y, in the dialog's text colour with a transparent background.
    virtual void text(int x, int y, const std::string& line, const FontSpec& font) = 0;
    // Text centred in area.
    virtual void centredText(const PixelRect& area, const std::string& line, const FontSpec& font) = 0;
    // An ellipse's outline inside area, without a fill.
    virtual void ellipse(const PixelRect& area) = 0;
    virtual int textWidth(const std::string& line, const FontSpec& font) = 0;
    virtual int lineHeight(const FontSpec& font) = 0;
};

} // namespace platform::ui
