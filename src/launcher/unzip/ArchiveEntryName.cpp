/*
 * Cuts an entry name at either separator and gives up on the whole name at the first unacceptable
 * component.
 */
#include "launcher/unzip/ArchiveEntryName.h"

namespace {

constexpr size_t kNameRoom = 260;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

std::optional<std::vector<std::string>> splitArchiveEntryName(std::string_view name) {
    // The explicit length 2 keeps the NUL in the searched set; as a plain C string the set would
    // end after the colon.
    if (name.empty() || name.size() >= kNameRoom || isSeparator(name.front()) ||
        name.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> components;
    size_t start = 0;
    while (start < name.size()) {
        size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        const std::string_view component = name.substr(start, end - start);
        // "a//b" fails here on its empty middle component, while "a/b/" gives a and b, because
        // start then equals the size and the loop ends.
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        components.emplace_back(component);
        // One separator at the very end marks a folder entry.
        start = end + 1;
    }
    return components;
}
