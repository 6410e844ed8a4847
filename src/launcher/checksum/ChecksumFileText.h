#pragma once

#include <optional>
#include <string>
#include <string_view>

// The parts of a signed checksum file ("/zo/<name>.sfv"): nine bytes that are not examined, the
// Base64 signature up to the byte before the first line feed, the line feed, then the archive's
// MD5 as 32 hexadecimal digits that are only logged.
struct ChecksumFileText {
    static constexpr size_t kMinimumLength = 11;
    static constexpr size_t kMaximumLength = 1023;
    static constexpr size_t kDigitCount = 32;

    std::string signature;
    // The 32 digits, or 32 zeros when the file ends before them.
    std::string digits;

    // None for a body outside 11 to 1023 bytes or whose first line feed stands at position 10 or
    // earlier (or is missing).
    static std::optional<ChecksumFileText> parse(std::string_view body);
};
