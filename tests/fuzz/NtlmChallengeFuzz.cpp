// The NTLM challenge (type 2) a proxy sends, parsed on its own and answered by the client.
#include "FuzzSupport.h"

#include "platform/ntlm/NtlmClient.h"
#include "platform/ntlm/NtlmMessages.h"

#include <algorithm>
#include <cstring>

namespace {

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::NtlmClient* client = [] {
        auto* made = new platform::NtlmClient("user", "DOMAIN", "secret", "WORKSTATION");
        made->setChallengeSource([](uint8_t* bytes, size_t count) {
            std::memset(bytes, 0x5a, count);
            return true;
        });
        return made;
    }();
    // A copy of exactly its length, so that reading one byte too far is seen.
    const std::vector<uint8_t> message(data, data + size);
    const std::optional<platform::NtlmChallenge> challenge =
        platform::parseNtlmChallenge(message.data(), size);
    if (challenge) {
        const std::vector<uint8_t>& info = challenge->targetInfo;
        // The server's pairs, cut at MsvAvEOL, plus one MsvAvEOL of our own.
        FUZZ_CHECK(info.size() >= 4 && info.size() <= size + 4);
        FUZZ_CHECK(std::all_of(info.end() - 4, info.end(), [](uint8_t b) { return b == 0; }));
        FUZZ_CHECK(!challenge->timestamp || (challenge->flags & platform::kNtlmNegotiateTargetInfo) != 0);
        FUZZ_CHECK(
            std::equal(challenge->serverChallenge.begin(), challenge->serverChallenge.end(), data + 24));
    }
    FUZZ_CHECK(!client->negotiate().empty());
    const std::optional<std::vector<uint8_t>> answer = client->authenticate(message.data(), size);
    FUZZ_CHECK(answer.has_value() == challenge.has_value());
    if (answer) {
        FUZZ_CHECK(answer->size() > platform::kNtlmAuthenticateHeaderSize);
        FUZZ_CHECK(std::memcmp(answer->data(), "NTLMSSP\0\3\0\0\0", 12) == 0);
        FUZZ_CHECK(contains(*answer, challenge->targetInfo));
    }
    return 0;
}
