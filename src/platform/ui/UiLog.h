#pragma once

#include <functional>
#include <string>

namespace platform::ui {

// The layer writes its few log lines through a sink the program installs (the layer sits below
// the logger); without one nothing is written. Levels as the program's logger: 1 error .. 4 debug.
using UiLogSink = std::function<void(int level, const std::string& text)>;
void setUiLogSink(UiLogSink sink);
void uiLog(int level, const std::string& text);

} // namespace platform::ui
