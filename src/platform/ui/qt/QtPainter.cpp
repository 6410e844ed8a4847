/*
 * Draws a painted control through Qt. A paint event wraps its QPainter in a QtPainter and hands
 * that to the control's paint function. Fonts and text colour come from the widget, and measuring
 * uses the same fontOf as drawing, so measured widths and heights fit the drawn text.
 */
#include "platform/ui/qt/QtPainter.h"

#include "platform/ui/ImageResources.h"

#include <QFontMetrics>

#include <map>

namespace platform::ui {

namespace {

QRect rectOf(const PixelRect& area) {
    return QRect(area.x, area.y, area.width, area.height);
}

// A digit in a light frame on white, the size the SecureMatrix grid expects.
QImage digitImage(int digit) {
    QImage picture(image::kDigitWidth, image::kDigitHeight, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // A one-pixel outline covers one pixel more than the given width and height, so without the -1
    // the right and bottom edges would fall outside the picture.
    painter.drawRect(0, 0, image::kDigitWidth - 1, image::kDigitHeight - 1);
    QFont font = painter.font();
    font.setPixelSize(image::kDigitHeight - 9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(picture.rect(), Qt::AlignCenter, QString::number(digit));
    return picture;
}

} // namespace

// The reference stays valid after the call, as both the map and the null image for unknown ids are
// static.
const QImage& QtPainter::imageOf(int imageId) {
    // Made on the GUI thread, the only one that paints.
    static const std::map<int, QImage> images = [] {
        std::map<int, QImage> made;
        for (int id = image::kFirstDigit; id <= image::kLastDigit; ++id)
            made[id] = digitImage(id - image::kFirstDigit);
        return made;
    }();
    static const QImage none;
    const auto found = images.find(imageId);
    return found != images.end() ? found->second : none;
}

PixelRect QtPainter::bounds() {
    return {0, 0, widget.width(), widget.height()};
}

void QtPainter::fill(const PixelRect& area, uint32_t rgb) {
    // The value is read as 0xRRGGBB and any alpha bits are ignored, so 0xFF0000 fills with opaque
    // red.
    painter.fillRect(rectOf(area), QColor::fromRgb(rgb));
}

void QtPainter::image(int imageId, int x, int y) {
    painter.drawImage(x, y, imageOf(imageId));
}

QFont QtPainter::fontOf(const FontSpec& spec) const {
    QFont font = widget.font();
    font.setBold(spec.bold);
    // The delta is added to the font's line height, not to its pixel size: a height of 16 with a
    // delta of 2 gives 18 pixels. A delta of 0 keeps the widget's own size.
    if (spec.sizeDelta != 0)
        font.setPixelSize(QFontMetrics(font).height() + spec.sizeDelta);
    return font;
}

void QtPainter::text(int x, int y, const std::string& line, const FontSpec& font) {
    painter.setFont(fontOf(font));
    painter.setPen(widget.palette().color(QPalette::WindowText));
    // Qt takes a point as the baseline, while y is the top of the line: y 10 with an ascent of 12
    // draws at 22.
    painter.drawText(QPoint(x, y + QFontMetrics(fontOf(font)).ascent()), QString::fromStdString(line));
}

void QtPainter::centredText(const PixelRect& area, const std::string& line, const FontSpec& font) {
    painter.setFont(fontOf(font));
    painter.setPen(widget.palette().color(QPalette::WindowText));
    painter.drawText(rectOf(area), Qt::AlignCenter, QString::fromStdString(line));
}

void QtPainter::ellipse(const PixelRect& area) {
    painter.setPen(widget.palette().color(QPalette::WindowText));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rectOf(area));
}

int QtPainter::textWidth(const std::string& line, const FontSpec& font) {
    return QFontMetrics(fontOf(font)).horizontalAdvance(QString::fromStdString(line));
}

int QtPainter::lineHeight(const FontSpec& font) {
    return QFontMetrics(fontOf(font)).height();
}

// Both painters live only for this call, so the paint function must not keep the reference it
// gets. Until one is set, nothing is drawn here.
void QtPaintedWidget::paintEvent(QPaintEvent*) {
    if (!paint)
        return;
    QPainter painter(this);
    QtPainter drawing(painter, *this);
    paint(drawing);
}

} // namespace platform::ui
