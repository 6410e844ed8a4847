/*
 * Takes a font's average letter width and height once, then scales by them in both directions.
 * Text is laid out in pixels with Qt's own line breaking, and its size is turned back into dialog
 * units.
 */
#include "platform/ui/qt/DialogUnits.h"

#include <QFontMetrics>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

// The toolkit's average width: the 52 letters' width, halved twice with rounding.
int averageWidth(const QFontMetrics& metrics) {
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // With 364 pixels for the letters: 364 / 26 = 14, (14 + 1) / 2 = 7. At least 1, because
    // toUnitsX divides by it.
    return std::max(1, (letters / 26 + 1) / 2);
}

constexpr double kUnbounded = 1e6;

// Holds for values from 0 up. At a character width of 7, 10 pixels are (40 + 6) / 7 = 6 units,
// which toPixelsX turns into 11 pixels, so nothing is cut off.
int divideUp(int value, int divisor) {
    return (value + divisor - 1) / divisor;
}

} // namespace

DialogUnits::DialogUnits(const QFont& font)
    : font(font), charWidth(averageWidth(QFontMetrics(font))),
      height(std::max(1, QFontMetrics(font).height())) {}

int DialogUnits::toPixelsX(int units) const {
    return static_cast<int>(std::lround(static_cast<double>(units) * charWidth / 4));
}

int DialogUnits::toPixelsY(int units) const {
    return static_cast<int>(std::lround(static_cast<double>(units) * height / 8));
}

int DialogUnits::toUnitsX(int pixels) const {
    return divideUp(pixels * 4, charWidth);
}

int DialogUnits::toUnitsY(int pixels) const {
    return divideUp(pixels * 8, height);
}

TextExtent DialogUnits::measure(const std::string& text, int wrapWidth, bool bold) const {
    QFont used = font;
    used.setBold(bold);
    const QFontMetrics metrics(used);
    const double wrapPixels = wrapWidth > 0 ? toPixelsX(wrapWidth) : 0;
    TextExtent extent;
    double widest = 0;
    const QStringList paragraphs = QString::fromStdString(text).split('\n');
    for (QString paragraph : paragraphs) {
        // Text with "\r\n" breaks is split at '\n', which would leave the '\r' to be measured as
        // part of the line.
        if (paragraph.endsWith('\r'))
            paragraph.chop(1);
        QTextLayout layout(paragraph, used);
        QTextOption option;
        option.setWrapMode(wrapPixels > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        // An empty paragraph still yields one line, so blank lines add to the height.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Without wrapping the line takes the paragraph whole.
            line.setLineWidth(wrapPixels > 0 ? wrapPixels : kUnbounded);
            widest = std::max(widest, line.naturalTextWidth());
            ++extent.lines;
        }
        layout.endLayout();
    }
    extent.width = toUnitsX(static_cast<int>(std::ceil(widest)));
    // Line spacing includes the gap between lines, which the font's height alone does not.
    extent.height = toUnitsY(extent.lines * metrics.lineSpacing());
    return extent;
}

} // namespace platform::ui
