#pragma once

// The NTLMv2 computations: the response key from the identity, and the answers to a challenge.

#include "platform/ntlm/NtlmMessages.h"
#include "platform/ntlm/NtlmSecretAllocator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr std::size_t kNtlmKeySize = 16;

// NTOWFv2 = HMAC-MD5(MD4(UTF-16LE(password)), UTF-16LE(UPPER(user) + domain)). The texts are
// UTF-8; false when one is not, or when hashing fails.
bool ntowfV2(std::string_view user, std::string_view domain, std::string_view password, NtlmSecretBytes& key);

// The user name upper-cased unit by unit, as Windows does for the key.
std::u16string ntlmUpperCase(std::u16string_view text);

struct NtlmV2Responses {
    std::vector<std::uint8_t> lm; // LMv2, or 24 zero bytes when the server sent a timestamp
    std::vector<std::uint8_t> nt; // NTProofStr followed by the client blob
};

// The answers to a challenge at the given time (a FILETIME) with the given client challenge.
std::optional<NtlmV2Responses> ntlmV2Responses(const NtlmSecretBytes& key, const NtlmChallenge& challenge,
                                               std::uint64_t time, const NtlmChallengeBytes& clientChallenge);

// 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t fileTimeFromUnixSeconds(std::int64_t seconds);

} // namespace platform
