#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The name lookups behind the proxy script callbacks, with Windows error numbers.

// 0 when the host is a numeric address (IPv4 or IPv6), 11001 when it is a name, 8 when memory ran
// out, another Winsock number for other failures.
int numericHostCheck(const std::string& host);

// inet_addr: the address in network byte order of dotted text (also the short forms "a", "a.b",
// "a.b.c"); false when the text is no address.
bool inetAddr(const std::string& text, uint32_t& address);

// This computer's host name (at most 253 characters); false when it cannot be read.
bool hostName(std::string& name);

} // namespace platform
