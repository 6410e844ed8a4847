#pragma once

#include "platform/ui/DialogTemplate.h"

#include <functional>

#include <string>
#include <vector>

namespace platform::ui {

class Painter;

// The live state of one control. The core holds it and is the truth; a back-end mirrors it in
// its widgets and reports what the user does through the dialog's user-input calls.
struct ControlState {
    ControlKind kind = ControlKind::Static;
    int id = IDC_STATIC;
    uint32_t style = 0;
    Rect rect;
    std::string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    std::vector<std::string> items; // drop-down list and combo box entries, tab texts
    int selection = -1;             // -1: none; a tab control's current tab
    int rangeMin = 0;               // progress bar, slider
    int rangeMax = 100;
    int position = 0;
    int iconId = 0;
    std::vector<std::string> columns;           // list view: headers, each a share of the width
    std::vector<std::vector<std::string>> rows; // list view: a text per column
    std::vector<int> selectedRows;              // list view: ascending
    std::function<void(Painter&)> paint;        // painted control: draws it

    bool has(uint32_t flag) const { return (style & flag) != 0; }
    // The user may change it (and a script may type into it or click it).
    bool acceptsInput() const { return visible && enabled; }
};

} // namespace platform::ui
