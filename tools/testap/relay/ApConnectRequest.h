#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testap {

// A client's CONNECT_REQUEST 17 as the Access Point reads it:
//   u8 1, u8 2, u8 protocol (1 TCP, 2 UDP)
//   u16 port, then one of:
//     u8 6, u8 4+n, 4 address bytes, n name bytes   a redirected address
//     u8 5, u8 n, n name bytes                      a named host
//     u8 4, u8 0                                    "dynamictunnelhost"
//   u16 source port, u8 1, u8 4, 4 source address bytes
//   application\0 checksum\0 user agent\0
// Every length is checked against the payload; anything else, names with a NUL or bytes after the last
// string included, is refused.
struct ApConnectRequest {
    static constexpr uint8_t kTcp = 1;
    static constexpr uint8_t kUdp = 2;
    static constexpr uint8_t kDynamicHost = 4;
    static constexpr uint8_t kNamedHost = 5;
    static constexpr uint8_t kAddress = 6;

    uint8_t protocol = kTcp;
    uint8_t kind = kNamedHost;
    uint16_t port = 0;
    uint32_t address = 0; // kind 6 only; network order (the bytes as sent)
    std::string host;     // kind 5: the host; kind 6: the name the program looked up, maybe ""
    uint16_t sourcePort = 0;
    uint32_t sourceAddress = 0; // network order
    std::string application;
    std::string checksum;
    std::string userAgent;

    // The request, or nothing with why set.
    static std::optional<ApConnectRequest> parse(const std::vector<uint8_t>& payload, std::string& why);
    // How a log line names the destination: "host:port", "a.b.c.d (name):port", "dynamictunnelhost:port".
    std::string destinationText() const;
};

} // namespace testap
