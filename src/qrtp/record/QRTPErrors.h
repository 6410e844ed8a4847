#pragma once

#include <cstdint>

// Ezo codes of the tunnel protocol client that more than one file raises or compares.
namespace qrtp {

constexpr uint32_t kCancelled = 666;                // the user cancelled; never shown as an error
constexpr uint32_t kRecordTooLong = 1032001;        // "Maximum QRTP-record length exceeded"
constexpr uint32_t kInvalidRecord = 1032051;        // "Invalid QRTP record."
constexpr uint32_t kCouldNotConnect = 5030008;      // "Could not connect to server"
constexpr uint32_t kConnectionError = 5030010;      // the connection failed while reading
constexpr uint32_t kInvalidListenAddress = 5030013; // "Invalid listen address"
constexpr uint32_t kCannotListen = 5030014;         // "Could not listen to specified address and port"
constexpr uint32_t kInternalError = 5030015;        // "Internal communication error"
constexpr uint32_t kServerClosed = 5030027;         // "Server closed connection unexpectedly"
constexpr uint32_t kRecordTruncated = 5030037;      // "Packet size is not equal to stated length"
constexpr uint32_t kSendFailed = 5030111;           // "Error while sending packet to server"
constexpr uint32_t kOutOfMemory = 5030124;          // "Out of memory"
constexpr uint32_t kEngineNotRegistered = 5030154;  // a channel engine that is no longer registered
constexpr uint32_t kConnectionTimedOut = 5030183;   // "... The connection has timed out."
constexpr uint32_t kHostNameTooLong = 5030191;      // a destination name longer than its field
constexpr uint32_t kEndpointCheckNotPassed = 5042000;
constexpr uint32_t kInvalidDnsRecord = 5060009; // "Invalid DNS record"

// Windows error numbers, as the platform layer reports them, that more than one file compares.
constexpr uint32_t kWouldBlock = 10035;
constexpr uint32_t kAddressInUse = 10048;
constexpr uint32_t kConnectionReset = 10054;
constexpr uint32_t kTimedOut = 10060;

} // namespace qrtp
