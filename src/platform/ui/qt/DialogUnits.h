#pragma once

#include "platform/ui/TextExtent.h"

#include <QFont>

#include <string>

namespace platform::ui {

// Converts dialog units of one font to pixels and back, as the desktop toolkit does: a horizontal
// unit is a quarter of the font's average character width, a vertical unit an eighth of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    // Rounded up, so that what was measured fits in what is laid out.
    int toUnitsX(int pixels) const;
    int toUnitsY(int pixels) const;
    int averageCharWidth() const { return charWidth; }
    int charHeight() const { return height; }

    // The space text takes in this font (bold or not), wrapped at wrapWidth dialog units (0: only
    // at line breaks).
    TextExtent measure(const std::string& text, int wrapWidth, bool bold) const;

private:
    QFont font;
    int charWidth;
    int height;
};

} // namespace platform::ui
