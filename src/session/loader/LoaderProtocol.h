#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The message format of the loader: a type byte, a big-endian length of what follows, and a body;
// at most kMaxMessage bytes in all.
namespace loader {

constexpr uint8_t kTypeAck = 0x07;
constexpr uint8_t kTypeLoad = 0x20;
constexpr uint8_t kTypeReply = 0x21;
constexpr uint8_t kTypeDestroy = 0x22;

constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kMaxMessage = 511;
// Type, length and request id, and at least one byte of host.
constexpr std::size_t kMinLoadSize = 8;
constexpr std::size_t kDestroySize = 11;
// The host's NUL must lie at or before this offset.
constexpr std::size_t kLastHostNulOffset = 500;
// Header, request id, handle, error and the two strings' NULs.
constexpr std::size_t kReplyFixedSize = 17;
constexpr std::size_t kMaxReply = 512;
constexpr std::size_t kMaxReplyStrings = kMaxReply - kReplyFixedSize;

// Every datagram to the loader starts with the token of its run, which only the port file (0600, in
// the user's private folder) tells: the kernel names a datagram's sender by who holds its source
// port when the loader reads it, and another user may have sent it from there before a load of
// ours bound the same port. Replies carry no token: no one else can hold the loader's port.
constexpr std::size_t kTokenSize = 16;
using DatagramToken = std::array<uint8_t, kTokenSize>;

// In constant time, so that the answer's timing tells nothing of the token.
inline bool tokenMatches(const uint8_t* data, const DatagramToken& token) {
    uint8_t difference = 0;
    for (std::size_t at = 0; at < kTokenSize; ++at)
        difference |= static_cast<uint8_t>(data[at] ^ token[at]);
    return difference == 0;
}

constexpr uint8_t kAck[4] = {kTypeAck, 0x00, 0x01, kTypeLoad};

// The system's "would block" of a socket that never waits, and what loadConfiguration returns when
// the application closed during one of its login prompts.
constexpr uint32_t kWouldBlock = 10035;
constexpr uint32_t kLoadAbandoned = 0xFFFFFFFF;

constexpr uint16_t kFirstPort = 11238;
constexpr uint16_t kLastPort = 11337;

inline uint32_t readU32(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The handle a DESTROY names: only a message of exactly kDestroySize bytes is one.
inline bool parseDestroy(const uint8_t* data, std::size_t size, uint32_t& handle) {
    if (size != kDestroySize || data[0] != kTypeDestroy)
        return false;
    handle = readU32(data + 7);
    return true;
}

} // namespace loader
