#pragma once

#include "platform/ui/DialogTemplate.h"

// Controls the confirmation prompts share: the alert picture at the top left and the Accept
// (default) and Deny buttons side by side at the bottom right; every prompt is as wide.
namespace prompt_controls {

constexpr int kWidth = 260;

platform::ui::ControlTemplate alertPicture();
platform::ui::ControlTemplate acceptButton(int y);
platform::ui::ControlTemplate denyButton(int y);
// A read-only edit that shows a text the user may copy.
platform::ui::ControlTemplate shownText(int id, const platform::ui::Rect& rect, bool multiLine);

} // namespace prompt_controls
