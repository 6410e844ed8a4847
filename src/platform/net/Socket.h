#pragma once

#include "platform/net/EventWaker.h"
#include "platform/net/Resolve.h"

#include <cstdint>
#include <string>

namespace platform {

// TCP over IPv4, in place of Winsock. Every result that reports a failure is a Windows error
// number (0 success): 10060 time-out, 10061 refused, 10065 no route, 10048 address in use ...
// Addresses and ports in an Ipv4Endpoint are in network byte order; port arguments given as
// uint16_t alone are in host order.

constexpr int kInvalidSocket = -1;

// A new blocking TCP socket (close-on-exec), or kInvalidSocket with error set.
int createTcpSocket(uint32_t& error);

// Connects a socket made by createTcpSocket, waiting at most timeoutMs milliseconds for the
// peer's answer: 10060 when none came in time, else the connection's own result. The socket is
// blocking again afterwards. On failure the socket is left open for the caller to close.
uint32_t connectWithTimeout(int socket, const Ipv4Endpoint& peer, int timeoutMs);

// Starts connecting a non-blocking socket without waiting: 0 with connected true when the
// connection stood at once, 0 with connected false while it is under way (wait until the socket
// has room to send, then ask connectOutcome), else the error.
uint32_t startConnect(int socket, const Ipv4Endpoint& peer, bool& connected);
// A started connect's outcome once its socket has room to send: 0 connected, else the error.
uint32_t connectOutcome(int socket);

// Time-outs of each blocking send and receive call (0: wait without limit).
uint32_t setSocketTimeouts(int socket, int sendTimeoutMs, int receiveTimeoutMs);

enum class SocketShutdown { Receive, Send, Both };
uint32_t shutdownSocket(int socket, SocketShutdown how);

// Closes the descriptor; kInvalidSocket is ignored. Never call it while another thread waits
// on the socket: wake that thread with an EventWaker first.
void closeSocket(int socket);

uint32_t peerAddress(int socket, Ipv4Endpoint& out);
uint32_t localAddress(int socket, Ipv4Endpoint& out);

// "a.b.c.d" of an address in network byte order.
std::string ipv4Text(uint32_t address);
// Parses dotted IPv4 text into network byte order; false when it is not one.
bool parseIpv4(const std::string& text, uint32_t& address);

// A listening TCP socket on a dotted IPv4 address ("0.0.0.0" for every address) and a port
// (0: any free port; localAddress tells which). The address may be reused at once after an
// earlier listener on it closed. kInvalidSocket with error set on failure.
int listenTcp(const std::string& address, uint16_t port, uint32_t& error, int backlog = 64);

// Waits up to timeoutMs milliseconds (negative: without limit) for a connection and accepts
// it; the new socket is blocking and close-on-exec. kInvalidSocket with error set to 10060 on
// time-out, 10004 when waker (may be null) was signalled, or the failure of accept.
int acceptConnection(int listener, int timeoutMs, const EventWaker* waker, uint32_t& error);

enum class WaitResult { Ready, TimedOut, Woken, Failed };

// Waits up to timeoutMs milliseconds (negative: without limit) until the socket is readable
// (data, end of stream or an error) or waker (may be null) is signalled; a signalled waker wins.
// Failed sets error.
WaitResult waitReadable(int socket, int timeoutMs, const EventWaker* waker, uint32_t& error);
// The same for room to send (or an error).
WaitResult waitWritable(int socket, int timeoutMs, const EventWaker* waker, uint32_t& error);

} // namespace platform
