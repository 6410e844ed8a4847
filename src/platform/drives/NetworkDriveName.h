#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A remote name "\\host\share[\folder...]" taken apart, in UTF-8.
struct NetworkShareName {
    std::string host;
    std::string share;
    std::string folder; // below the share, parts joined by '/'; "" for the share itself

    // The path of the share's files inside an SMB client's mount of the network: host/share[/folder].
    std::string pathInNetwork() const;

    // No value for a name that is not of that form, holds a part "." or "..", a '/', or control
    // characters.
    static std::optional<NetworkShareName> parse(std::u16string_view remoteName);
};

// The letter of a local name "P:" (either case), in upper case; no value for anything else.
std::optional<char> driveLetterOf(std::u16string_view localName);

} // namespace platform
