// test-label: unit
// A painted control on the Qt back-end, grabbed offscreen: the digit pictures where the paint
// function put them and an ellipse drawn as an outline inside its square.
#include "platform/ui/ImageResources.h"
#include "platform/ui/Painter.h"
#include "support/QtHarness.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace qttest;

constexpr int kCanvas = 1070;

class QtPainterTest : public ::testing::Test, public QtHarness {};

bool dark(const QImage& picture, int x, int y) {
    return qGray(picture.pixel(x, y)) < 160;
}

TEST_F(QtPainterTest, ImagesAndAnEllipseLandOnTheirPixels) {
    ShownForm form(system);
    ASSERT_TRUE(form.create());
    form.addControl({ControlKind::Painted, kCanvas, "", {0, 0, 80, 40}, 0});
    constexpr int w = image::kDigitWidth;
    constexpr int h = image::kDigitHeight;
    form.setPaint(kCanvas, [](Painter& painter) {
        painter.fill(painter.bounds(), 0xFFFFFF);
        painter.image(image::kFirstDigit, 0, 0);
        painter.image(image::kFirstDigit + 1, w + 1, 0);
        painter.ellipse({60, 0, 20, 20});
    });
    QWidget* canvas = view(form).widget(kCanvas);
    ASSERT_NE(canvas, nullptr);
    const QImage picture = canvas->grab().toImage();
    ASSERT_GE(picture.width(), 81);
    // Each digit has a frame; the column between the two cells stays white.
    EXPECT_TRUE(dark(picture, 0, 0));
    EXPECT_TRUE(dark(picture, w - 1, h / 2));
    EXPECT_FALSE(dark(picture, w, h / 2));
    EXPECT_TRUE(dark(picture, w + 1, h / 2));
    // Something of the digit is drawn inside its frame.
    bool inked = false;
    for (int x = 2; x < w - 2; ++x)
        for (int y = 2; y < h - 2; ++y)
            inked = inked || dark(picture, x, y);
    EXPECT_TRUE(inked);
    // The ellipse: its outline on the square's left edge at mid height, no fill inside, nothing at the
    // square's corner outside it.
    EXPECT_TRUE(dark(picture, 60, 10) || dark(picture, 61, 10));
    EXPECT_FALSE(dark(picture, 70, 10));
    EXPECT_FALSE(dark(picture, 60, 0));
    form.destroyWindow();
}

} // namespace
