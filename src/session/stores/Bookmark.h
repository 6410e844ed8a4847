#pragma once

#include <cstdint>
#include <string>

// One favorite or history entry: a named link to a configuration on an Access Point.
struct Bookmark {
    std::string displayName; // the entry's name and key; compared ignoring case
    std::string server;      // the Access Point's host name or address
    std::uint16_t port = 443;
    std::string conf; // the configuration's name
    bool autostart = false;
    std::int64_t accesstime = 0; // seconds since 1970 of the last load through this entry

    // A name, a server, a configuration and a port.
    bool isComplete() const;

    // The stored form: ';'-separated key=value items, optional ones only when they differ from
    // their defaults, the time stamp as the signed decimal of its low 32 bits. A value holding a
    // ';', or an item over 255 characters, would not read back whole; then the string starts with
    // the item "escaped=1" and every value has its '%' and ';' written as "%25" and "%3B".
    std::string toStoredString() const;
    // Reads a stored string over the defaults; unknown keys and items without '=' are ignored.
    // Items of an unescaped string are cut to 255 characters.
    static Bookmark fromStoredString(const std::string& text);
};
