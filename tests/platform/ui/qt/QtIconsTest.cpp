// test-label: unit
#include "support/SharedQtApplication.h"

#include "platform/ui/UiConstants.h"
#include "platform/ui/qt/QtIcons.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace platform::ui;

// Draws program icons at 32 by 32 pixels and compares one pixel of each with the colour its
// picture has there, so that a swapped or empty picture is noticed.
struct IconPixel {
    int iconId;
    QPoint at; // in the 32-pixel picture
    QColor colour;
};

TEST(QtIconsTest, TheProgramsIconsAreDrawnFromTheirPictures) {
    // Qt needs an application object before any pixmap can be made.
    sharedQtApplication();
    const IconPixel cases[] = {
        {icon::kProgram, {3, 16}, QColor("#1f5fa8")},
        {icon::kAlert, {10, 24}, QColor("#f2c230")},
        {icon::kConnectionLost, {3, 16}, QColor("#6b6b6b")},
    };
    const QtIcons icons;
    for (const IconPixel& c : cases) {
        const QIcon picture = icons.icon(c.iconId);
        ASSERT_FALSE(picture.isNull()) << c.iconId;
        const QImage image = picture.pixmap(32, 32).toImage();
        // QColor::rgb() leaves the transparency out, so the colours alone are compared.
        EXPECT_EQ(image.pixelColor(c.at).rgb(), c.colour.rgb()) << c.iconId;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.iconId; // the corner stays clear
    }
    // An unknown id gives a null icon, not an error.
    EXPECT_TRUE(icons.icon(999).isNull());
}

} // namespace
