#pragma once

#include <string>

namespace platform {

// Takes the TLS library's queued errors of the calling thread as one line ("" when none).
std::string takeOpenSslErrors();

// True for an IPv4 or IPv6 address written as text, which certificates name by address.
bool isAddressLiteral(const std::string& host);

} // namespace platform
