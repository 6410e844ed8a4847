#pragma once

#include <cstdint>

// The crash dump's error codes, shown in its message (never thrown).
namespace crashdump_errors {

constexpr uint32_t kSaveFailed = 5030169;   // "Could not save dump file."
constexpr uint32_t kCreateFailed = 5030170; // "Could not create dump file."

// String-table texts of the crash message.
constexpr unsigned kTitleText = 5301;
constexpr unsigned kErrorText = 5302; // "%u ... error code %u ..."
constexpr unsigned kWrittenText = 5303;
constexpr unsigned kContactText = 5304;
constexpr unsigned kSupportAddressText = 5305;

} // namespace crashdump_errors
