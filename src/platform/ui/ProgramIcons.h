#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::ui {

// A picture of the program: its resource id and its SVG text.
struct ProgramIcon {
    int id;
    const char* svg;
};

// The icons of data/icons, compiled into the program so that it needs no data file: the SVG text
// of an id (icon::kProgram, kAlert, kConnectionLost), empty when there is none.
std::string_view programIconSvg(int iconId);
std::vector<int> programIconIds();

} // namespace platform::ui
