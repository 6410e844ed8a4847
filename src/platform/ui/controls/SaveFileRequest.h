#pragma once

#include "platform/ui/UiConstants.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

// The save dialog's OFN_* flags, with the desktop toolkit's values.
constexpr uint32_t OFN_OVERWRITEPROMPT = 0x2;
constexpr uint32_t OFN_HIDEREADONLY = 0x4;
constexpr uint32_t OFN_EXPLORER = 0x80000;

// What a Save-As dialog asks: its title, the name it proposes, the extension a name without one
// gets, and the filter in the toolkit's form ("Zip Archive (*.zip)|*.zip||").
struct SaveFileRequest {
    WindowId parent = 0;
    std::string title;
    std::string fileName;
    std::string defaultExtension; // with or without its dot; empty: none added
    std::string filter;
    uint32_t flags = OFN_OVERWRITEPROMPT;

    // The filter's pairs of description and pattern list ("*.zip;*.jar"), in order; a trailing
    // description without pattern is dropped.
    std::vector<std::pair<std::string, std::string>> filters() const;
    // The chosen path with the default extension added when its file name has none.
    std::string completed(const std::string& chosen) const;
};

} // namespace platform::ui
