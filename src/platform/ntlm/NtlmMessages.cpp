#include "platform/ntlm/NtlmMessages.h"

#include <cstring>
#include <span>

namespace platform {

namespace {

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t kNegotiateType = 1;
constexpr std::uint32_t kChallengeType = 2;
constexpr std::uint32_t kAuthenticateType = 3;

// A type 2 message reaches at least through its server challenge; the reserved bytes and the
// target info fields follow only in newer ones.
constexpr std::size_t kChallengeMinimumSize = 32;
constexpr std::size_t kChallengeTargetInfoEnd = 48;

std::uint16_t readU16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(readU16(p)) | std::uint32_t(readU16(p + 2)) << 16;
}

std::uint64_t readU64(const std::uint8_t* p) {
    return std::uint64_t(readU32(p)) | std::uint64_t(readU32(p + 4)) << 32;
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    appendU16(out, std::uint16_t(value));
    appendU16(out, std::uint16_t(value >> 16));
}

// A length/maximum length/offset triple.
void appendField(std::vector<std::uint8_t>& out, std::size_t length, std::size_t offset) {
    appendU16(out, std::uint16_t(length));
    appendU16(out, std::uint16_t(length));
    appendU32(out, std::uint32_t(offset));
}

// Made from the signature rather than inserted into an empty vector, which g++ 12 takes for an
// overflow at -O3.
std::vector<std::uint8_t> messageStart(std::uint32_t type, std::size_t capacity) {
    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    out.reserve(capacity);
    appendU32(out, type);
    return out;
}

// The bytes a field triple at `at` points to, when they lie inside the message. An empty field is
// valid wherever it points.
std::optional<std::span<const std::uint8_t>> readField(const std::uint8_t* data, std::size_t size,
                                                       std::size_t at) {
    const std::size_t length = readU16(data + at);
    const std::size_t offset = readU32(data + at + 4);
    if (length == 0)
        return std::span<const std::uint8_t>();
    if (offset > size || length > size - offset)
        return std::nullopt;
    return std::span<const std::uint8_t>(data + offset, length);
}

// Copies the AV pairs through MsvAvEOL into the challenge and picks out the timestamp.
bool readTargetInfo(std::span<const std::uint8_t> pairs, NtlmChallenge& challenge) {
    std::size_t at = 0;
    while (at < pairs.size()) {
        if (pairs.size() - at < 4)
            return false;
        const std::uint16_t id = readU16(pairs.data() + at);
        const std::size_t length = readU16(pairs.data() + at + 2);
        if (length > pairs.size() - at - 4)
            return false;
        if (id == kNtlmAvEol)
            break;
        if (id == kNtlmAvTimestamp) {
            if (length != 8)
                return false;
            if (!challenge.timestamp)
                challenge.timestamp = readU64(pairs.data() + at + 4);
        }
        at += 4 + length;
    }
    challenge.targetInfo.assign(pairs.begin(), pairs.begin() + std::ptrdiff_t(at));
    appendU16(challenge.targetInfo, kNtlmAvEol);
    appendU16(challenge.targetInfo, 0);
    return true;
}

} // namespace

std::vector<std::uint8_t> encodeNtlmNegotiate(std::uint32_t flags) {
    std::vector<std::uint8_t> out = messageStart(kNegotiateType, kNtlmNegotiateSize);
    appendU32(out, flags);
    appendField(out, 0, kNtlmNegotiateSize); // domain
    appendField(out, 0, kNtlmNegotiateSize); // workstation
    return out;
}

std::optional<NtlmChallenge> parseNtlmChallenge(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kChallengeMinimumSize || std::memcmp(data, kSignature, 8) != 0 ||
        readU32(data + 8) != kChallengeType)
        return std::nullopt;
    // The target name is never read (an NTLMv2 answer does not use it), and some servers send one
    // that points outside the message, so it is not checked.
    NtlmChallenge challenge;
    challenge.flags = readU32(data + 20);
    std::memcpy(challenge.serverChallenge.data(), data + 24, kNtlmChallengeSize);
    std::span<const std::uint8_t> pairs;
    if ((challenge.flags & kNtlmNegotiateTargetInfo) != 0) {
        if (size < kChallengeTargetInfoEnd)
            return std::nullopt;
        const auto field = readField(data, size, 40);
        if (!field)
            return std::nullopt;
        pairs = *field;
    }
    if (!readTargetInfo(pairs, challenge))
        return std::nullopt;
    return challenge;
}

std::optional<std::vector<std::uint8_t>> encodeNtlmAuthenticate(const NtlmAuthenticate& message) {
    // The names come first in the payload, as Windows lays it out; the header order is fixed.
    const std::vector<std::uint8_t>* payload[] = {&message.domain, &message.user, &message.workstation,
                                                  &message.lmResponse, &message.ntResponse};
    std::size_t total = kNtlmAuthenticateHeaderSize;
    for (const auto* field : payload) {
        if (field->size() > 0xffff)
            return std::nullopt;
        total += field->size();
    }
    const std::size_t domainAt = kNtlmAuthenticateHeaderSize;
    const std::size_t userAt = domainAt + message.domain.size();
    const std::size_t workstationAt = userAt + message.user.size();
    const std::size_t lmAt = workstationAt + message.workstation.size();
    const std::size_t ntAt = lmAt + message.lmResponse.size();

    std::vector<std::uint8_t> out = messageStart(kAuthenticateType, total);
    appendField(out, message.lmResponse.size(), lmAt);
    appendField(out, message.ntResponse.size(), ntAt);
    appendField(out, message.domain.size(), domainAt);
    appendField(out, message.user.size(), userAt);
    appendField(out, message.workstation.size(), workstationAt);
    appendField(out, 0, total); // encrypted random session key: none without key exchange
    appendU32(out, message.flags);
    for (const auto* field : payload)
        out.insert(out.end(), field->begin(), field->end());
    return out;
}

} // namespace platform
