#pragma once

#include "platform/ntlm/NtlmSecretAllocator.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The client side of NTLM towards an HTTP proxy, in place of the SSPI "NTLM" package: the
// credentials handle and the security context in one object. It answers with NTLMv2 only.
//
// Only the NTLMv2 key of the identity is kept (in a wiped buffer); the password is hashed at
// construction and not stored. Nothing here is logged. There is no session key exchange, MIC or
// version field: the proxy only authenticates the connection, nothing is signed or sealed.
class NtlmClient {
public:
    // Writes `size` random bytes; false when it cannot.
    using ChallengeSource = std::function<bool(std::uint8_t* bytes, std::size_t size)>;

    // Texts in UTF-8; an empty domain stands for "." (the local machine), as for SSPI.
    NtlmClient(const std::string& user, const std::string& domain, const std::string& password,
               const std::string& workstation = localWorkstation());
    NtlmClient(const NtlmClient&) = delete;
    NtlmClient& operator=(const NtlmClient&) = delete;

    // False when the identity cannot be used (a text that is not UTF-8, hashing unavailable):
    // where acquiring the credentials handle would have failed.
    bool ready() const { return usable; }

    // The negotiate (type 1) message. Starts a new exchange. Empty when not ready.
    std::vector<std::uint8_t> negotiate();

    // The authenticate (type 3) message answering the server's challenge (type 2). No value when
    // the challenge is malformed, when no negotiate came before, when this exchange was already
    // answered, or when the random or hashing functions fail. The time in the response is the
    // server's timestamp when it sent one, else platform::Clock's.
    std::optional<std::vector<std::uint8_t>> authenticate(const std::uint8_t* challenge, std::size_t size);

    // Replaces the random client challenge; for tests.
    void setChallengeSource(ChallengeSource source);

    // This machine's name as Windows gives it in NTLM: the host name up to its first dot,
    // in capitals, at most 15 characters.
    static std::string localWorkstation();

private:
    enum class Step { Idle, Negotiated, Done };

    bool usable = false;
    Step step = Step::Idle;
    NtlmSecretBytes key; // NTOWFv2
    std::u16string user;
    std::u16string domain;
    std::u16string workstation;
    ChallengeSource challengeSource;
};

} // namespace platform
