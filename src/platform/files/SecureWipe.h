#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Overwrites memory the compiler may not optimise the write away.
void secureWipe(void* data, std::size_t size);
// Wipes the string's characters, then empties it.
void secureWipe(std::string& text);

} // namespace platform
