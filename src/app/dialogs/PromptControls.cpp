/*
 * Builds the control descriptions that the confirmation prompts place in their templates, with
 * positions derived from the shared width and margin.
 */
#include "app/dialogs/PromptControls.h"

#include <string>

using namespace platform::ui;

namespace prompt_controls {

namespace {

constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kMargin = 7;

} // namespace

ControlTemplate alertPicture() {
    return {ControlKind::Icon, IDC_STATIC, std::to_string(icon::kAlert), {kMargin, kMargin, 21, 20}, 0};
}

ControlTemplate acceptButton(int y) {
    // 260 - 7 - 100 - 5 = 148, so Accept ends at 198, 5 units before Deny at 260 - 7 - 50 = 203.
    const int x = kWidth - kMargin - 2 * kButtonWidth - 5;
    return {ControlKind::Button, IDOK, "Accept", {x, y, kButtonWidth, kButtonHeight}, style::kDefaultButton};
}

ControlTemplate denyButton(int y) {
    const int x = kWidth - kMargin - kButtonWidth;
    return {ControlKind::Button, IDCANCEL, "Deny", {x, y, kButtonWidth, kButtonHeight}, 0};
}

ControlTemplate shownText(int id, const Rect& rect, bool multiLine) {
    return {ControlKind::Edit, id, "", rect, style::kReadOnly | (multiLine ? style::kMultiLine : 0u)};
}

} // namespace prompt_controls
