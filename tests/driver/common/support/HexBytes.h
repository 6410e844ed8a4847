#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace drivertest {

// The bytes of a text of hexadecimal pairs; spaces, line breaks and '|' between them are ignored,
// so that golden records can be laid out field by field.
std::vector<uint8_t> hexBytes(std::string_view text);

} // namespace drivertest
