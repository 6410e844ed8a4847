#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The REG_MULTI_SZ layout: each string followed by a NUL, and one more NUL at the end.

// The strings up to the empty one that ends the list; a last string without its NUL is kept.
std::vector<std::string> splitMultiString(const std::uint8_t* data, std::size_t size);

// The exact bytes of the strings, closing NUL included. Empty strings are left out: one would end
// the list early and hide every string after it.
std::vector<std::uint8_t> joinMultiString(const std::vector<std::string>& strings);
