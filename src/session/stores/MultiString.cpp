/*
 * Splits a registry multi-string into separate strings and joins them again, skipping empty ones.
 */
#include "session/stores/MultiString.h"

std::vector<std::string> splitMultiString(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> strings;
    std::size_t start = 0;
    while (start < size && data[start] != 0) {
        std::size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        strings.emplace_back(reinterpret_cast<const char*>(data) + start, end - start);
        start = end + 1;
    }
    return strings;
}

std::vector<std::uint8_t> joinMultiString(const std::vector<std::string>& strings) {
    // Starts at 1 for the closing NUL: "a", "" and "bc" need 1 + 2 + 0 + 3 = 6 bytes, and an empty
    // list gives a single NUL.
    std::size_t size = 1;
    for (const std::string& text : strings)
        size += text.empty() ? 0 : text.size() + 1;
    std::vector<std::uint8_t> data;
    data.reserve(size);
    for (const std::string& text : strings) {
        if (text.empty())
            continue;
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    }
    data.push_back(0);
    return data;
}
