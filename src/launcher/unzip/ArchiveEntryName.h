#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folders and file name an archive entry's name stands for ("/" and "\" both separate; a
// folder entry's name ends with one). None for a name that could reach outside the target folder
// or name something else than what it says: empty, 260 characters or more, starting with a
// separator, holding a colon (a drive or a stream), a NUL, or an empty, "." or ".." component.
std::optional<std::vector<std::string>> splitArchiveEntryName(std::string_view name);
