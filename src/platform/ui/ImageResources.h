#pragma once

namespace platform::ui {

// The program's bitmaps: the SecureMatrix digits "0" to "9" (243 to 252), one size for all.
namespace image {
constexpr int kFirstDigit = 243;
constexpr int kLastDigit = 252;
constexpr int kDigitWidth = 21;
constexpr int kDigitHeight = 25;
} // namespace image

struct ImageSize {
    int width = 0;
    int height = 0;
};

// The size of an image resource; 0 x 0 for an id that is none.
constexpr ImageSize imageSize(int imageId) {
    if (imageId >= image::kFirstDigit && imageId <= image::kLastDigit)
        return {image::kDigitWidth, image::kDigitHeight};
    return {};
}

} // namespace platform::ui
