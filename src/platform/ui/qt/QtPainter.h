#pragma once

#include "platform/ui/Painter.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>

namespace platform::ui {

// The Qt back-end's painter: a QPainter on a painted control's widget, with the program's images
// (the SecureMatrix digits, drawn once when first used).
class QtPainter : public Painter {
public:
    QtPainter(QPainter& painter, const QWidget& widget) : painter(painter), widget(widget) {}

    static const QImage& imageOf(int imageId);

    PixelRect bounds() override;
    void fill(const PixelRect& area, uint32_t rgb) override;
    void image(int imageId, int x, int y) override;
    void text(int x, int y, const std::string& line, const FontSpec& font) override;
    void centredText(const PixelRect& area, const std::string& line, const FontSpec& font) override;
    void ellipse(const PixelRect& area) override;
    int textWidth(const std::string& line, const FontSpec& font) override;
    int lineHeight(const FontSpec& font) override;

private:
    QFont fontOf(const FontSpec& spec) const;

    QPainter& painter;
    const QWidget& widget;
};

// A painted control's widget: it draws with the control's paint function.
class QtPaintedWidget : public QWidget {
public:
    using QWidget::QWidget;
    void setPaint(std::function<void(Painter&)> function) {
        paint = std::move(function);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(Painter&)> paint;
};

} // namespace platform::ui
