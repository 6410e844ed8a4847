#pragma once

#include <string>
#include <vector>

namespace platform {

// The static proxy and bypass entries for the Linux ways of writing them.

// "host:port" of a proxy URL as the environment writes it ("http://user:secret@host:3128/",
// "host:3128"); the user part is dropped and a missing port is 80. "" for a scheme other than http
// (a SOCKS or TLS proxy is no HTTP proxy), an empty host or a bracketed IPv6 one (the tunnels
// reach their proxy over IPv4 and read the port after the first ':').
std::string proxyFromUrl(const std::string& url);

// The bypass entries (blank-separated) for one host pattern of no_proxy or the desktop's ignore
// list: "example.com" gives "example.com *.example.com", ".example.com" "*.example.com", a pattern
// with '*' stays, an IPv4 network on a byte boundary ("10.1.0.0/16") gives its prefix ("10.1.*"),
// a port is dropped. "" for what the bypass list cannot express (other networks, "*").
std::string bypassFromPattern(const std::string& pattern);

// The patterns of a list separated by commas, blanks or tabs (no_proxy), empty ones left out.
std::vector<std::string> splitPatternList(const std::string& patterns);

// The bypass list for a list of patterns separated by commas, blanks or tabs (no_proxy).
std::string bypassFromPatternList(const std::string& patterns);

} // namespace platform
