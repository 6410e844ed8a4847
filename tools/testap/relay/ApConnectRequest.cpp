/*
 * Decodes the payload of a client's connect request into an ApConnectRequest and words its
 * destination for logs. One Cursor runs over the payload from front to back: parse reads the head,
 * then hands the cursor to readDestination, readSource and readStrings in the order the fields are
 * sent, so each begins where the one before it stopped. The first step that finds something wrong
 * writes its reason into why, and parse then returns nothing, dropping the half-filled request.
 */
#include "testap/relay/ApConnectRequest.h"

#include "platform/net/Socket.h"

#include <cstring>

namespace testap {

namespace {

// A cursor that refuses to step past the end of the payload.
class Cursor {
public:
    // Keeps a reference, not a copy, so the payload must outlive the cursor.
    explicit Cursor(const std::vector<uint8_t>& bytes) : bytes(bytes) {}

    bool u8(uint8_t& out) {
        if (left() < 1)
            return false;
        out = bytes[at++];
        return true;
    }
    bool u16(uint16_t& out) {
        if (left() < 2)
            return false;
        // High byte first: the bytes 01 BB give 0x01 << 8 | 0xBB, port 443.
        out = static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        at += 2;
        return true;
    }
    // Four bytes as they stand: an address in network order.
    bool address(uint32_t& out) {
        if (left() < 4)
            return false;
        std::memcpy(&out, bytes.data() + at, 4);
        at += 4;
        return true;
    }
    bool text(size_t length, std::string& out) {
        // Compared with what is left instead of adding to the position, so that no length can
        // overflow the check. Length 0 succeeds and gives an empty string.
        if (left() < length)
            return false;
        out.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
        return true;
    }
    bool terminated(std::string& out) {
        const uint8_t* start = bytes.data() + at;
        const void* nul = std::memchr(start, 0, left());
        if (nul == nullptr)
            return false;
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
        out.assign(reinterpret_cast<const char*>(start), length);
        // The NUL is stepped over too: "abc" moves the cursor by 4, an empty string by 1.
        at += length + 1;
        return true;
    }
    // Cannot wrap below zero, as each reader checks before it moves the position.
    size_t left() const { return bytes.size() - at; }

private:
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
};

bool plainName(const std::string& name) {
    for (const char c : name) {
        // Unsigned, because a signed char would turn bytes from 0x80 up into negative numbers,
        // below 0x20. Such bytes, as in UTF-8 names, are let through.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

bool validChecksum(const std::string& checksum) {
    // The client may leave the checksum out; its NUL must still be there.
    if (checksum.empty())
        return true;
    if (checksum.size() != 32)
        return false;
    for (const char c : checksum) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool fail(std::string& why, const char* text) {
    why = text;
    return false;
}

bool readDestination(Cursor& in, ApConnectRequest& request, std::string& why) {
    uint8_t length = 0;
    if (!in.u16(request.port) || !in.u8(request.kind) || !in.u8(length))
        return fail(why, "destination cut short");
    if (request.port == 0)
        return fail(why, "destination port 0");
    switch (request.kind) {
    case ApConnectRequest::kDynamicHost:
        // This kind carries no name, so host stays empty and the lookup goes by port alone.
        if (length != 0)
            return fail(why, "kind 4 destination with a length");
        return true;
    case ApConnectRequest::kNamedHost:
        if (length == 0)
            return fail(why, "empty host name");
        if (!in.text(length, request.host))
            return fail(why, "host name cut short");
        break;
    case ApConnectRequest::kAddress:
        // The length covers address and name together: 12 means 4 address bytes and 8 of name, and
        // 4 means no name. Below 4, length - 4u would wrap to a huge number.
        if (length < 4)
            return fail(why, "address destination shorter than an address");
        if (!in.address(request.address) || !in.text(length - 4u, request.host))
            return fail(why, "address destination cut short");
        break;
    default:
        return fail(why, "unknown destination kind");
    }
    if (!plainName(request.host))
        return fail(why, "host name with a control character");
    return true;
}

bool readSource(Cursor& in, ApConnectRequest& request, std::string& why) {
    uint8_t family = 0;
    uint8_t length = 0;
    if (!in.u16(request.sourcePort) || !in.u8(family) || !in.u8(length))
        return fail(why, "source cut short");
    if (family != 1 || length != 4)
        return fail(why, "source is not an IPv4 address");
    if (!in.address(request.sourceAddress))
        return fail(why, "source cut short");
    return true;
}

bool readStrings(Cursor& in, ApConnectRequest& request, std::string& why) {
    if (!in.terminated(request.application) || !in.terminated(request.checksum) ||
        !in.terminated(request.userAgent))
        return fail(why, "application, checksum or user agent without its NUL");
    // The three strings must use up the payload exactly.
    if (in.left() != 0)
        return fail(why, "bytes after the user agent");
    if (!validChecksum(request.checksum))
        return fail(why, "checksum is not 32 lower-case hex digits");
    return true;
}

} // namespace

std::optional<ApConnectRequest> ApConnectRequest::parse(const std::vector<uint8_t>& payload,
                                                        std::string& why) {
    Cursor in(payload);
    ApConnectRequest request;
    uint8_t first = 0;
    uint8_t second = 0;
    if (!in.u8(first) || !in.u8(second) || !in.u8(request.protocol)) {
        why = "shorter than its head";
        return std::nullopt;
    }
    if (first != 1 || second != 2) {
        why = "head is not 1, 2";
        return std::nullopt;
    }
    if (request.protocol != kTcp && request.protocol != kUdp) {
        why = "protocol is neither 1 (TCP) nor 2 (UDP)";
        return std::nullopt;
    }
    // The || keeps the order of the fields and stops at the first failure, whose reason stays in
    // why.
    if (!readDestination(in, request, why) || !readSource(in, request, why) || !readStrings(in, request, why))
        return std::nullopt;
    return request;
}

std::string ApConnectRequest::destinationText() const {
    const std::string port = ":" + std::to_string(this->port);
    switch (kind) {
    case kDynamicHost:
        return "dynamictunnelhost" + port;
    case kAddress:
        return platform::ipv4Text(address) + (host.empty() ? "" : " (" + host + ")") + port;
    default:
        return host + port;
    }
}

} // namespace testap
