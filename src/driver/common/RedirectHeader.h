#pragma once

// The header the redirector driver puts in front of every connection and datagram it redirects
// to one of the program's local sockets. Both sides are ours and it never leaves the computer, so
// there is one layout, every multi-byte field most significant byte first:
//   u8 type (18), u16 length (16), u32 remote address, u16 remote port, u32 process id,
//   u32 local address, u16 local port
// The remote end-point is what the application addressed; the local one is the application's own.

#include <cstddef>
#include <cstdint>
#include <cstring>

struct RedirectHeader {
    static constexpr size_t SIZE = 19;
    static constexpr uint8_t TYPE = 18;
    // Older drivers mark redirected TCP connections with this type; the TCP tunnel accepts it too.
    static constexpr uint8_t TYPE_TCP_LEGACY = 71;
    static constexpr uint16_t LENGTH = 16;

    uint8_t type = TYPE;
    uint16_t length = LENGTH;
    uint32_t remoteAddress = 0; // network order, as the sockets API keeps it
    uint16_t remotePort = 0;    // host order
    uint32_t processId = 0;
    uint32_t localAddress = 0; // network order
    uint16_t localPort = 0;    // host order

    bool hasStandardForm() const { return type == TYPE && length == LENGTH; }

    void write(uint8_t out[SIZE]) const {
        out[0] = type;
        putUint16(out + 1, length);
        std::memcpy(out + 3, &remoteAddress, 4);
        putUint16(out + 7, remotePort);
        putUint32(out + 9, processId);
        std::memcpy(out + 13, &localAddress, 4);
        putUint16(out + 17, localPort);
    }

    // Reads the fields as they stand; the caller decides which type and length it accepts.
    static RedirectHeader read(const uint8_t in[SIZE]) {
        RedirectHeader header;
        header.type = in[0];
        header.length = getUint16(in + 1);
        std::memcpy(&header.remoteAddress, in + 3, 4);
        header.remotePort = getUint16(in + 7);
        header.processId = static_cast<uint32_t>(in[9]) << 24 | static_cast<uint32_t>(in[10]) << 16 |
                           static_cast<uint32_t>(in[11]) << 8 | in[12];
        std::memcpy(&header.localAddress, in + 13, 4);
        header.localPort = getUint16(in + 17);
        return header;
    }

private:
    static void putUint16(uint8_t* out, uint16_t value) {
        out[0] = static_cast<uint8_t>(value >> 8);
        out[1] = static_cast<uint8_t>(value);
    }
    static void putUint32(uint8_t* out, uint32_t value) {
        putUint16(out, static_cast<uint16_t>(value >> 16));
        putUint16(out + 2, static_cast<uint16_t>(value));
    }
    static uint16_t getUint16(const uint8_t* in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }
};
