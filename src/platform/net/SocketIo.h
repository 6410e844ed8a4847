#pragma once

#include <cstddef>
#include <cstdint>

struct iovec;

namespace platform {

// Sends every byte (retrying short sends); 0 or a Windows error number.
uint32_t sendAll(int socket, const void* data, std::size_t size);
// One send that never waits: the bytes the socket took (0 when it has no room), or -1 with error.
int sendNow(int socket, const void* data, std::size_t size, uint32_t& error);
// The same for pieces one after the other, in one system call.
int sendPiecesNow(int socket, const iovec* pieces, std::size_t count, uint32_t& error);
// One receive: the number of bytes (0 = the peer closed), or -1 with error set.
int receiveSome(int socket, void* buffer, std::size_t capacity, uint32_t& error);
// The bytes received and not read yet (0 when none, or when the socket cannot tell).
int unreadBytes(int socket);

} // namespace platform
