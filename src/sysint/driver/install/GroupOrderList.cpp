/*
 * Converts a load order group's tag list between its stored bytes and a vector, and edits the
 * vector. The edits take the list by value and return the changed copy, so the caller's list stays
 * as it was.
 */
#include "sysint/driver/install/GroupOrderList.h"

#include <algorithm>

namespace grouporder {
namespace {

// The caller must make sure four bytes exist at offset. Going from the highest byte down, 05 01 00
// 00 gives 0x105, or 261.
uint32_t wordAt(const std::string& value, size_t offset) {
    uint32_t word = 0;
    for (int byte = 3; byte >= 0; --byte)
        word = (word << 8) | static_cast<uint8_t>(value[offset + static_cast<size_t>(byte)]);
    return word;
}

void appendWord(std::string& out, uint32_t word) {
    for (int byte = 0; byte < 4; ++byte)
        out.push_back(static_cast<char>((word >> (8 * byte)) & 0xFF));
}

} // namespace

std::vector<uint32_t> decode(const std::string& value) {
    std::vector<uint32_t> tags;
    // Starts behind the count word, so a value shorter than eight bytes gives no tags.
    for (size_t offset = 4; offset + 4 <= value.size(); offset += 4)
        tags.push_back(wordAt(value, offset));
    return tags;
}

std::string encode(const std::vector<uint32_t>& tags) {
    std::string value;
    appendWord(value, static_cast<uint32_t>(tags.size()));
    for (const uint32_t tag : tags)
        appendWord(value, tag);
    return value;
}

std::vector<uint32_t> without(std::vector<uint32_t> tags, uint32_t tag) {
    tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
    return tags;
}

std::vector<uint32_t> placedAfter(std::vector<uint32_t> tags, uint32_t own, uint32_t tcpip) {
    tags = without(tags, own);
    const auto last = std::find(tags.rbegin(), tags.rend(), tcpip);
    if (last == tags.rend()) {
        tags.push_back(tcpip);
        tags.push_back(own);
        return tags;
    }
    // The reverse iterator's base is the position just after the match. With own 9 and tcpip 1,
    // {1, 5, 1, 3} becomes {1, 5, 1, 9, 3}.
    tags.insert(last.base(), own);
    return tags;
}

} // namespace grouporder
