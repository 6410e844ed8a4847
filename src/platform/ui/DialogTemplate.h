#pragma once

#include "platform/ui/UiConstants.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

// A rectangle in dialog units: a horizontal unit is a quarter of the dialog font's average
// character width, a vertical unit an eighth of its height.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// ComboBox: a drop-down list with an edit field (its text the edit's); TabControl: a row of tabs
// (its items) over a display area for child dialogs; Slider: a trackbar (range and position);
// GroupBox: a titled frame (its text the title) drawn beneath the controls that follow it.
enum class ControlKind {
    Static,
    Icon,
    Button,
    CheckBox,
    Edit,
    DropDownList,
    ProgressBar,
    ListView,
    Painted,
    ComboBox,
    TabControl,
    Slider,
    GroupBox
};

// Control style flags.
namespace style {
constexpr uint32_t kMultiLine = 1u << 0;
constexpr uint32_t kReadOnly = 1u << 1;
constexpr uint32_t kPassword = 1u << 2; // shown masked, wiped when the dialog ends
constexpr uint32_t kDefaultButton = 1u << 3;
constexpr uint32_t kHidden = 1u << 4;
constexpr uint32_t kDisabled = 1u << 5;
constexpr uint32_t kBold = 1u << 6;
constexpr uint32_t kVerticalScroll = 1u << 7;
// List view: one row at a time (else several); a click anywhere on a row selects it; a click on a
// row already selected activates it.
constexpr uint32_t kSingleSelection = 1u << 8;
constexpr uint32_t kFullRowSelect = 1u << 9;
constexpr uint32_t kTwoClickActivate = 1u << 10;
// Slider: upright with its minimum at the top (else lying, minimum left); a tick at each position;
// a tool tip with the text the dialog gives for it (Dialog::toolTipText).
constexpr uint32_t kVertical = 1u << 11;
constexpr uint32_t kAutoTicks = 1u << 12;
constexpr uint32_t kToolTips = 1u << 13;
} // namespace style

// One control of a dialog template. Ids need not be unique for IDC_STATIC texts.
struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = IDC_STATIC;
    std::string text; // for an icon control, the decimal icon id
    Rect rect;
    uint32_t style = 0;
};

// A dialog resource: its id, title, size in dialog units and controls.
struct DialogTemplate {
    int id = 0;
    std::string title;
    int width = 0;
    int height = 0;
    bool topmost = false;
    std::vector<ControlTemplate> controls;
    // A small-titled window that stays off the task bar.
    bool toolWindow = false;
};

} // namespace platform::ui
