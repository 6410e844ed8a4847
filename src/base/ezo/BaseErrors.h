#pragma once

#include <cstdint>

// Ezo codes of the foundation library that more than one file raises or compares.
namespace base {

constexpr uint32_t kDuplicateMessageCode = 1030101; // "Duplicate Message Codes in code message file"

} // namespace base
