/*
 * Looks up headers and cookies in an already parsed request. The cookie calls split the header
 * text anew each time and build on find, so they see the first Cookie header. Header names ignore
 * case, cookie names do not.
 */
#include "testap/upgrade/UpgradeRequest.h"

#include "base/text/StringUtilities.h"

namespace testap {

const std::string* UpgradeRequest::find(const std::string& name) const {
    for (const auto& [headerName, headerValue] : headers) {
        if (compareNoCase(headerName, name) == 0)
            return &headerValue;
    }
    return nullptr;
}

std::string UpgradeRequest::value(const std::string& name) const {
    const std::string* found = find(name);
    return found == nullptr ? std::string() : *found;
}

std::vector<std::pair<std::string, std::string>> UpgradeRequest::cookies() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::string all = value("Cookie");
    size_t begin = 0;
    // For "a=1; b" the first pair ends at 3 and the next begins at 4; " b" is trimmed, its end is
    // the text size 6, and begin becomes 7, which ends the loop.
    while (begin < all.size()) {
        size_t end = all.find(';', begin);
        if (end == std::string::npos)
            end = all.size();
        std::string pair = all.substr(begin, end - begin);
        trim(pair);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            if (equals == std::string::npos)
                pairs.emplace_back(pair, "");
            else
                pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        }
        begin = end + 1;
    }
    return pairs;
}

std::string UpgradeRequest::cookie(const std::string& name) const {
    for (const auto& [cookieName, cookieValue] : cookies()) {
        if (cookieName == name)
            return cookieValue;
    }
    return {};
}

} // namespace testap
