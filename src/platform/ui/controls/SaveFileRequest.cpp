/*
 * Splits the toolkit's filter string into pairs and completes a chosen path, leaving the request
 * itself unchanged.
 */
#include "platform/ui/controls/SaveFileRequest.h"

namespace platform::ui {

std::vector<std::pair<std::string, std::string>> SaveFileRequest::filters() const {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        const size_t bar = filter.find('|', start);
        const size_t end = bar == std::string::npos ? filter.size() : bar;
        parts.push_back(filter.substr(start, end - start));
        // Without a further bar, end is the string's size and start lands one past it, which ends
        // the loop.
        start = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // The list ends at an empty description ("||").
        if (parts[i].empty())
            break;
        pairs.emplace_back(parts[i], parts[i + 1]);
    }
    return pairs;
}

std::string SaveFileRequest::completed(const std::string& chosen) const {
    std::string extension = defaultExtension;
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    const size_t slash = chosen.rfind('/');
    const std::string name = chosen.substr(slash == std::string::npos ? 0 : slash + 1);
    // A dot anywhere in the name counts as an extension: with default "zip", "/a.b/log" becomes
    // "/a.b/log.zip", while "log.1" and ".log" stay as they are.
    if (extension.empty() || name.empty() || name.find('.') != std::string::npos)
        return chosen;
    return chosen + "." + extension;
}

} // namespace platform::ui
