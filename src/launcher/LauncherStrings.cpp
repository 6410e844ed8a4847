/*
 * Looks up a text by id, passing no arguments to format.
 */
#include "launcher/LauncherStrings.h"

#include "base/ezo/ResourceStrings.h"

namespace launcher {

std::string launcherString(unsigned id) {
    return FormatResourceString(id);
}

} // namespace launcher
