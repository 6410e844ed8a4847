#pragma once

#include "platform/ui/DialogTemplate.h"

#include <utility>
#include <vector>

// What the preferences pages share.
namespace preferences {

constexpr unsigned kCaptionText = 5204; // "Ambrel", the caption of the pages' message boxes

// A page: a child dialog without caption, 222 x 163 dialog units.
inline platform::ui::DialogTemplate pageTemplate(int id,
                                                 std::vector<platform::ui::ControlTemplate> controls) {
    return {id, "", 222, 163, false, std::move(controls)};
}

} // namespace preferences
