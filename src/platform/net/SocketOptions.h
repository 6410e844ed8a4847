#pragma once

#include <cstdint>

namespace platform {

// Turns off Nagle's algorithm on a TCP socket; 0 or a Windows error number.
uint32_t setTcpNoDelay(int socket);
// Makes closing the TCP socket reset the connection (the peer sees an error, not an end of
// stream) and drop what was not sent, also when the process dies; off: closing ends it in order
// again. 0 or a Windows error number.
uint32_t setResetOnClose(int socket, bool on = true);
// Lets at most bytes wait unsent in the TCP socket's buffer (beyond them a send would block and
// poll reports no room), so that what is written next is not queued behind megabytes that the
// system took early (0: the system's default, no limit); 0 or a Windows error number.
uint32_t setUnsentLimit(int socket, int bytes);
// While corked, a TCP socket sends only full segments: a writer of many small pieces in a row
// corks first and uncorks after the last, which sends what is left at once. 0 or a Windows error
// number.
uint32_t setCorked(int socket, bool on);
// Asks the TCP socket's peer whether it is still there after `seconds` without a segment and then
// every `seconds`; after `unanswered` probes without an answer, or at a reset, the socket fails.
// 0 or a Windows error number.
uint32_t setKeepAlive(int socket, int seconds, int unanswered);

} // namespace platform
