/*
 * Turns a bookmark into the text the stores keep and reads it back. Writing gathers the items
 * first and then picks one of two forms for the whole string: plain, or marked and escaped when
 * plain would lose something. Reading looks for the mark, splits at each ';' and applies the items
 * one by one over a default entry, so an optional item left out on writing comes back as its
 * default.
 */
#include "session/stores/Bookmark.h"

#include "base/text/StringUtilities.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxItemLength = 255;
// Leads a string whose values are escaped. Earlier versions always began with "displayName=", so
// none of their strings starts so; they skip it as an unknown item and show an escaped ';' as
// "%3B" instead of reading the rest of the text as items of its own.
constexpr const char* kEscapedMark = "escaped=1;";

using Items = std::vector<std::pair<const char*, std::string>>;

// '%' is escaped as well as ';', so that a value that already holds "%3B" becomes "%253B" and is
// not mistaken for an escaped ';'.
std::string escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '%')
            out += "%25";
        else if (c == ';')
            out += "%3B";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Near the end substr gives fewer than three characters, which match neither code and are
        // copied as they are.
        const std::string next = value.substr(i, 3);
        if (compareNoCase(next, "%25") == 0 || compareNoCase(next, "%3B") == 0) {
            out += next[2] == '5' ? '%' : ';';
            // With the loop's own step this skips the whole code, so "%253B" gives "%3B" and is
            // not decoded twice.
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Whether the plain form reads these items back unchanged.
bool plainKeepsWhole(const Items& items) {
    // The limit covers the key and its '=' too: "displayName=" takes 12 characters, so a name of
    // 243 still fits and one of 244 needs the escaped form.
    return std::none_of(items.begin(), items.end(), [](const auto& item) {
        return item.second.find(';') != std::string::npos ||
               std::char_traits<char>::length(item.first) + 1 + item.second.size() > kMaxItemLength;
    });
}

void readItem(Bookmark& entry, const std::string& item, bool escapedValues) {
    // Only the first '=' separates, so a value may hold more of them.
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos)
        return;
    const std::string key = item.substr(0, equals);
    const std::string value = escapedValues ? unescaped(item.substr(equals + 1)) : item.substr(equals + 1);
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
    Items items{{"displayName", displayName}, {"server", server}, {"conf", conf}};
    if (port != 443)
        items.emplace_back("port", std::to_string(port));
    if (accesstime != 0)
        items.emplace_back("accesstime", std::to_string(static_cast<std::int32_t>(accesstime)));
    if (autostart)
        items.emplace_back("autostart", "true");
    const bool plain = plainKeepsWhole(items);
    std::string text = plain ? "" : kEscapedMark;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : ";") + std::string(items[i].first) + "=" +
                (plain ? items[i].second : escaped(items[i].second));
    return text;
}

Bookmark Bookmark::fromStoredString(const std::string& text) {
    Bookmark entry;
    const bool escapedValues = startsWith(text, kEscapedMark);
    std::size_t start = 0;
    // The last item sets start one past the size, which ends the loop; the empty item after a
    // closing ';' has no '=' and is ignored.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        // Only the plain form is cut, as earlier versions read it.
        const std::size_t length = escapedValues ? end - start : std::min(end - start, kMaxItemLength);
        readItem(entry, text.substr(start, length), escapedValues);
        start = end + 1;
    }
    return entry;
}
