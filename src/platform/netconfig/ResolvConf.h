#pragma once
#include <string>
#include <vector>

namespace platform {

// The resolver's configuration file (resolv.conf), standing for the DNS client's settings: its
// servers and its search list. Edits are written to a new file beside it and renamed over it, so a
// reader never sees half a file. The new file keeps the old one's mode and owner and every line
// the edit does not concern; when the path is a symbolic link (a resolver daemon's file), the
// file it leads to is the one replaced, so the link stays. A suffix that is empty or holds a blank,
// a control character or a comment sign is refused (EINVAL): it could add lines of its own.
class ResolvConf {
public:
    explicit ResolvConf(std::string path = "/etc/resolv.conf");

    const std::string& path() const { return path_; }

    // The addresses of the "nameserver" lines, in their order, as written.
    std::vector<std::string> nameservers() const;
    // The same; false with errno when the file cannot be read.
    bool readNameservers(std::vector<std::string>& out) const;

    // The names of the last "search" (or "domain") line, in their order.
    std::vector<std::string> searchList() const;

    // Puts the suffix first in the search list (moving it when it is already there; a "search"
    // line is added when there is none, and the file made when it is missing). False with errno
    // when the file cannot be read or written. A "domain" line that is the last one becomes a
    // "search" line with the suffix before its name.
    bool putSearchFirst(const std::string& suffix);

    // Takes the suffix out of every "search" and "domain" line (names compare without regard to
    // case); a line left without names goes. True also when it was not there or there is no file.
    bool removeSearch(const std::string& suffix);

private:
    std::string path_;
};

} // namespace platform
