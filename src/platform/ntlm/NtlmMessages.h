#pragma once

// The three NTLM messages: the client's negotiate (type 1), the server's challenge (type 2) and
// the client's authenticate (type 3), as their bytes travel in the Proxy-Authorization lines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

constexpr std::uint32_t kNtlmNegotiateUnicode = 0x00000001;
constexpr std::uint32_t kNtlmNegotiateOem = 0x00000002;
constexpr std::uint32_t kNtlmRequestTarget = 0x00000004;
constexpr std::uint32_t kNtlmNegotiateNtlm = 0x00000200;
constexpr std::uint32_t kNtlmNegotiateAlwaysSign = 0x00008000;
constexpr std::uint32_t kNtlmNegotiateExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t kNtlmNegotiateTargetInfo = 0x00800000;
constexpr std::uint32_t kNtlmNegotiate128 = 0x20000000;
constexpr std::uint32_t kNtlmNegotiateKeyExchange = 0x40000000;
constexpr std::uint32_t kNtlmNegotiate56 = 0x80000000;

constexpr std::uint16_t kNtlmAvEol = 0;
constexpr std::uint16_t kNtlmAvTimestamp = 7;

constexpr std::size_t kNtlmNegotiateSize = 32;
constexpr std::size_t kNtlmAuthenticateHeaderSize = 64;

constexpr std::size_t kNtlmChallengeSize = 8;
using NtlmChallengeBytes = std::array<std::uint8_t, kNtlmChallengeSize>;

// A type 1 message with the given flags and neither domain nor workstation.
std::vector<std::uint8_t> encodeNtlmNegotiate(std::uint32_t flags);

struct NtlmChallenge {
    std::uint32_t flags = 0;
    NtlmChallengeBytes serverChallenge{};
    // The server's AV pairs through MsvAvEOL, to be echoed in the NTLMv2 response; only MsvAvEOL
    // when the server sent none (or did not flag them), MsvAvEOL added when the server left it out.
    std::vector<std::uint8_t> targetInfo;
    std::optional<std::uint64_t> timestamp; // MsvAvTimestamp, a FILETIME
};

// Reads a type 2 message; no value when it is malformed in any way: wrong signature or type, too
// short, a field or AV pair that reaches past the end of the message, a timestamp not 8 bytes long.
std::optional<NtlmChallenge> parseNtlmChallenge(const std::uint8_t* data, std::size_t size);

struct NtlmAuthenticate {
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> lmResponse;
    std::vector<std::uint8_t> ntResponse;
    std::vector<std::uint8_t> domain; // names already encoded (UTF-16LE or OEM, as the flags say)
    std::vector<std::uint8_t> user;
    std::vector<std::uint8_t> workstation;
};

// A type 3 message without version, MIC or session key; no value when a field is longer than the
// 65535 bytes its length can say.
std::optional<std::vector<std::uint8_t>> encodeNtlmAuthenticate(const NtlmAuthenticate& message);

// Appends text as UTF-16LE, whatever the byte order of this machine.
template <class Bytes> void appendUtf16Le(Bytes& out, std::u16string_view text) {
    for (const char16_t unit : text) {
        out.push_back(std::uint8_t(unit & 0xff));
        out.push_back(std::uint8_t(unit >> 8));
    }
}

} // namespace platform
