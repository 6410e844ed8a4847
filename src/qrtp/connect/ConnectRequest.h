#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AppFilterRegistry;
class Ezo;

// The payload of QRTP_RECORD_CONNECT_REQUEST, which opens a TCP or UDP flow on a new channel:
//   u8 1, u8 2, u8 protocol; destination; source (u16 port, u8 1, u8 4, u32 address);
//   application\0 checksum\0 user agent\0
// The destination is u16 port then one of: u8 6, u8 4+n, 4 address bytes, n name bytes (an
// address the driver redirected); u8 5, u8 n, n name bytes (a named host); u8 4, u8 0 (the word
// "dynamictunnelhost").
struct ConnectRequest {
    static constexpr uint8_t PROTOCOL_TCP = 1;
    static constexpr uint8_t PROTOCOL_UDP = 2;
    static constexpr uint8_t KIND_DYNAMIC_HOST = 4;
    static constexpr uint8_t KIND_NAMED_HOST = 5;
    static constexpr uint8_t KIND_ADDRESS = 6;
    static constexpr size_t MAX_ADDRESS_NAME = 251;
    static constexpr size_t MAX_HOST_NAME = 255;

    uint8_t protocol = PROTOCOL_TCP;
    uint8_t kind = KIND_NAMED_HOST;
    uint16_t remotePort = 0;
    uint32_t remoteAddress = 0; // network order; kind 6 only
    std::string hostName;       // kind 6: the name the application looked up; kind 5: the host
    uint16_t sourcePort = 0;
    uint32_t sourceAddress = 0; // network order
    std::string application;    // program path and ";group" per matching group, "" when unknown
    std::string checksum;       // 32 lower-case hex digits of the program's MD5, "" when unknown
    std::string userAgent;

    // A fixed tunnel's destination: kind 4 for "dynamictunnelhost" (any case), else kind 5.
    void setFixedDestination(const std::string& host, uint16_t port);
    // A redirected destination (address in network order) and the name the application looked
    // up, "" when none.
    void setAddressDestination(uint32_t address, uint16_t port, const std::string& name);
    // The program of a process and the groups of the registry (may be null) it belongs to;
    // process 0, or one whose program cannot be read, leaves both empty.
    void setApplication(uint32_t processId, const AppFilterRegistry* registry);

    // A host name longer than its field is refused with Ezo 5030191 (a cut name would name another
    // host); a looked-up name too long to go with an address is left out. Always fits one record: a
    // path or user agent too long for it is cut rather than losing the connection.
    std::vector<uint8_t> payload() const;
    // The Ezo 5030191 for a name of that resource over limit bytes.
    static Ezo hostNameTooLong(const std::string& resource, size_t length, size_t limit);
};
