#include "session/stores/Bookmark.h"

#include "base/text/StringUtilities.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::size_t kMaxItemLength = 255;

void readItem(Bookmark& entry, const std::string& item) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos)
        return;
    const std::string key = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    if (compareNoCase(key, "displayName") == 0)
        entry.displayName = value;
    else if (compareNoCase(key, "server") == 0)
        entry.server = value;
    else if (compareNoCase(key, "conf") == 0)
        entry.conf = value;
    else if (compareNoCase(key, "port") == 0)
        entry.port = static_cast<std::uint16_t>(std::strtol(value.c_str(), nullptr, 10));
    else if (compareNoCase(key, "autostart") == 0)
        entry.autostart = compareNoCase(value, "true") == 0;
    else if (compareNoCase(key, "accesstime") == 0)
        entry.accesstime = static_cast<std::int32_t>(std::strtoll(value.c_str(), nullptr, 10));
}

} // namespace

bool Bookmark::isComplete() const {
    return !displayName.empty() && !server.empty() && !conf.empty() && port != 0;
}

std::string Bookmark::toStoredString() const {
    std::string text = "displayName=" + displayName + ";server=" + server + ";conf=" + conf;
    if (port != 443)
        text += ";port=" + std::to_string(port);
    if (accesstime != 0)
        text += ";accesstime=" + std::to_string(static_cast<std::int32_t>(accesstime));
    if (autostart)
        text += ";autostart=true";
    return text;
}

Bookmark Bookmark::fromStoredString(const std::string& text) {
    Bookmark entry;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        readItem(entry, text.substr(start, std::min(end - start, kMaxItemLength)));
        start = end + 1;
    }
    return entry;
}
