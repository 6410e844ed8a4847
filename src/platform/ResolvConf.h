#pragma once
#include <string>
#include <vector>

namespace platform {

// The resolver's configuration file (resolv.conf), standing for the DNS client's settings: its
// servers and its search list. Edits are written to a new file beside it and renamed over it, so a
// reader never sees half a file.
class ResolvConf {
public:
    explicit ResolvConf(std::string path = "/etc/resolv.conf");

    const std::string& path() const { return path_; }

    // The addresses of the "nameserver" lines, in their order, as written.
    std::vector<std::string> nameservers() const;

    // The names of the last "search" (or "domain") line, in their order.
    std::vector<std::string> searchList() const;

    // Puts the suffix first in the search list (moving it when it is already there; a "search"
    // line is added when there is none). False with errno when the file cannot be read or written.
    bool putSearchFirst(const std::string& suffix);

    // Takes the suffix out of the search list (every occurrence); true also when it was not there.
    bool removeSearch(const std::string& suffix);

private:
    std::string path_;
};

} // namespace platform
