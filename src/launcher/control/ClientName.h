#pragma once

#include <string_view>

// The archive name the Access Point names for the check program ("probexwindows"), used as a file
// name in the launcher's folder and in "/zo/<name>" requests: letters, digits and '.' only, 1 to 255
// characters, and no leading '.', so that it never names the folder itself, its parent or a hidden
// file.
bool isValidClientName(std::string_view name);
