#pragma once

#include "platform/ui/controls/SaveFileRequest.h"

#include <optional>
#include <string>

namespace platform::ui {

class WindowSystem;

// A modal Save-As dialog (GetSaveFileName): the path the user chose, completed with the default
// extension; empty when cancelled. Any thread, the caller blocked; empty at once in closing mode.
std::optional<std::string> getSaveFileName(WindowSystem& system, const SaveFileRequest& request);

} // namespace platform::ui
