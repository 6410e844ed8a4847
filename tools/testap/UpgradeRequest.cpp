/*
 * Reads single values out of a request's headers. cookie() builds on value() and value() on
 * find(), so a missing header reads as an empty string and then as no cookie.
 */
#include "testap/UpgradeRequest.h"

#include "base/StringUtilities.h"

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

std::string UpgradeRequest::cookie(const std::string& name) const {
    const std::string all = value("Cookie");
    size_t begin = 0;
    // Takes one pair per round. With "a=1; b=2" the first ends at 3 and the next starts at 4, its
    // space trimmed. After the last pair begin is size + 1, which ends the loop.
    while (begin <= all.size()) {
        size_t end = all.find(';', begin);
        if (end == std::string::npos)
            end = all.size();
        std::string pair = all.substr(begin, end - begin);
        trim(pair);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0)
            return pair.substr(equals + 1);
        begin = end + 1;
    }
    return {};
}

} // namespace testap
