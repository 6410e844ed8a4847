#pragma once

#include "platform/ui/ControlState.h"

#include <algorithm>
#include <cstdint>

namespace platform::ui {

// The scroll codes a slider sends with kVScroll (vertical) or kHScroll, with the desktop
// toolkit's values; a drag sends kThumbTrack for each step, every move ends with kEndTrack.
namespace trackbar {
constexpr uint16_t kLineUp = 0;        // TB_LINEUP
constexpr uint16_t kLineDown = 1;      // TB_LINEDOWN
constexpr uint16_t kPageUp = 2;        // TB_PAGEUP
constexpr uint16_t kPageDown = 3;      // TB_PAGEDOWN
constexpr uint16_t kThumbPosition = 4; // TB_THUMBPOSITION: the thumb let go at a position
constexpr uint16_t kThumbTrack = 5;    // TB_THUMBTRACK: the thumb dragged to a position
constexpr uint16_t kTop = 6;           // TB_TOP
constexpr uint16_t kBottom = 7;        // TB_BOTTOM
constexpr uint16_t kEndTrack = 8;      // TB_ENDTRACK: the move is over

// kVScroll's wParam.
constexpr uintptr_t makeScroll(uint16_t code, int position) {
    return (static_cast<uintptr_t>(static_cast<uint16_t>(position)) << 16) | code;
}
constexpr uint16_t scrollCode(uintptr_t wParam) {
    return static_cast<uint16_t>(wParam & 0xFFFF);
}
// Signed, so that a range below 0 comes through.
constexpr int scrollPosition(uintptr_t wParam) {
    return static_cast<int16_t>((wParam >> 16) & 0xFFFF);
}

// A position inside the slider's range, as the toolkit keeps it.
inline int clampToRange(const ControlState& slider, int position) {
    return std::clamp(position, std::min(slider.rangeMin, slider.rangeMax),
                      std::max(slider.rangeMin, slider.rangeMax));
}
} // namespace trackbar

} // namespace platform::ui
