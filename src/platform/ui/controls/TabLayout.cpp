/*
 * Computes a tab control's page area: a 100 by 60 control gives 96 by 44 at (2, 14).
 */
#include "platform/ui/controls/TabLayout.h"

#include <algorithm>

namespace platform::ui {

Rect tabDisplayRect(const Rect& control) {
    return Rect{kTabMargin, kTabRowHeight, std::max(0, control.width - 2 * kTabMargin),
                std::max(0, control.height - kTabRowHeight - kTabMargin)};
}

} // namespace platform::ui
