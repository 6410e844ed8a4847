#pragma once

#include <cstdint>

namespace platform {

// Turns off Nagle's algorithm on a TCP socket; 0 or a Windows error number.
uint32_t setTcpNoDelay(int socket);
// Makes closing the TCP socket reset the connection (the peer sees an error, not an end of
// stream) and drop what was not sent; 0 or a Windows error number.
uint32_t setResetOnClose(int socket);

} // namespace platform
