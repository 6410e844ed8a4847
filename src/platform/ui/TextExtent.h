#pragma once

namespace platform::ui {

// The space a text takes in a control, in dialog units, and its number of lines after wrapping.
struct TextExtent {
    int width = 0;
    int height = 0;
    int lines = 0;
};

} // namespace platform::ui
