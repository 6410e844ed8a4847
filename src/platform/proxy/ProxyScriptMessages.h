#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The messages between a proxy script's child and its parent, one datagram each (SOCK_SEQPACKET):
// a request is a kind byte followed by its arguments, each ended by a NUL; a reply is '1' and its
// text, or '0' for none.
namespace proxyscript {

constexpr size_t kMessageLimit = 4096;

constexpr char kResolve = 'D';    // host -> address
constexpr char kResolvable = 'R'; // host -> '1' or '0'
constexpr char kMyAddress = 'M';  // -> address
constexpr char kInNet = 'N';      // host, destination, mask -> '1' or '0'
constexpr char kAnswer = 'A';     // the script's answer; no reply
constexpr char kFailed = 'F';     // the script failed; no reply

std::string request(char kind, const std::vector<std::string>& arguments);
// The arguments of a request; false when it is malformed.
bool arguments(const std::string& message, std::vector<std::string>& out);

// Sends one datagram; false when it cannot (the peer is gone).
bool send(int socket, const std::string& message);
// Receives one datagram (blocking); false on end, error or one longer than kMessageLimit.
bool receive(int socket, std::string& message);
// Receives one datagram that arrives before the deadline (monotonic milliseconds); false on
// time-out, end or error.
bool receiveBefore(int socket, long long deadline, std::string& message);

} // namespace proxyscript

} // namespace platform
