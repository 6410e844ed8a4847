#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tag list of a load order group (HKLM "SYSTEM\CurrentControlSet\Control\GroupOrderList"): a
// 32-bit count, then that many 32-bit tags, little-endian. The count word is written, not trusted:
// the entries are the words that follow it.
namespace grouporder {

constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";
constexpr const char* kGroup = "PNP_TDI";

// The entries after the count word; a trailing partial word is dropped.
std::vector<uint32_t> decode(const std::string& value);
std::string encode(const std::vector<uint32_t>& tags);

// Every entry equal to the tag taken out.
std::vector<uint32_t> without(std::vector<uint32_t> tags, uint32_t tag);
// The own tag once, right after the last entry of tcpip's tag (appended first when missing).
std::vector<uint32_t> placedAfter(std::vector<uint32_t> tags, uint32_t own, uint32_t tcpip);

} // namespace grouporder
