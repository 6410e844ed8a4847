#pragma once

#include "platform/ui/DialogTemplate.h"

namespace platform::ui {

// The row of tabs over a tab control's display area, in dialog units; a page placed in the
// display area fills the control below the tabs.
constexpr int kTabRowHeight = 14;
constexpr int kTabMargin = 2;

// The display area of a tab control of size control (TCM_ADJUSTRECT with FALSE), relative to the
// control; never negative.
Rect tabDisplayRect(const Rect& control);

} // namespace platform::ui
