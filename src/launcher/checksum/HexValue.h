#pragma once

#include <cstdint>
#include <string_view>

// The value of a text of hexadecimal digits (either case); a character that is no hexadecimal
// digit counts as 0. Digits beyond 32 bits wrap.
uint32_t hexValue(std::string_view text);
