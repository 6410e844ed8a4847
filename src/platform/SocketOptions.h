#pragma once

#include <cstdint>

namespace platform {

// Turns off Nagle's algorithm on a TCP socket; 0 or a Windows error number.
uint32_t setTcpNoDelay(int socket);

} // namespace platform
