#pragma once

#include <cstdint>

// Writes the source's bytes into a new file in the destination's folder (with the destination's
// mode, owner and group; 0755 root for a new one), flushes it and renames it over the destination.
// A running program is so never written in place, and the destination is either the old file or
// the whole new one. 0, or the Windows error of the step that failed (the new file is removed).
uint32_t service_replace_file(const char* source, const char* destination);
