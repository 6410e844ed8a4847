/*
 * Holds one identity and carries it through an NTLM exchange. The constructor turns the names into
 * UTF-16 and the password into a key; negotiate() then opens an exchange, and authenticate()
 * parses the server's challenge, computes the responses from the key and encodes the answer. step
 * enforces that order, and usable blocks both calls when the constructor failed.
 */
#include "platform/ntlm/NtlmClient.h"

#include "platform/ntlm/NtlmMessages.h"
#include "platform/ntlm/NtlmV2.h"
#include "platform/system/Clock.h"
#include "platform/system/Text.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <climits>

namespace platform {

namespace {

constexpr std::uint32_t kClientFlags =
    kNtlmNegotiateUnicode | kNtlmNegotiateOem | kNtlmRequestTarget | kNtlmNegotiateNtlm |
    kNtlmNegotiateAlwaysSign | kNtlmNegotiateExtendedSessionSecurity | kNtlmNegotiate128 | kNtlmNegotiate56;
constexpr std::size_t kNetbiosNameLength = 15;

bool randomBytes(std::uint8_t* bytes, std::size_t size) {
    // RAND_bytes takes its size as an int, and only a result of 1 means success.
    return size <= INT_MAX && RAND_bytes(bytes, int(size)) == 1;
}

std::optional<std::u16string> utf16(const std::string& text) {
    // Answered here, so that an empty name, such as an unknown workstation, is not taken for a
    // failed conversion.
    if (text.empty())
        return std::u16string();
    return ansiToUtf16(text);
}

// A name in the character set the server agreed to. Without Unicode it is the OEM code page,
// which is UTF-8 on this platform.
std::vector<std::uint8_t> encodeName(const std::u16string& name, bool unicode) {
    std::vector<std::uint8_t> out;
    if (unicode) {
        appendUtf16Le(out, name);
    } else if (const auto text = utf16ToAnsi(name)) {
        out.assign(text->begin(), text->end());
    }
    return out;
}

} // namespace

NtlmClient::NtlmClient(const std::string& user, const std::string& domain, const std::string& password,
                       const std::string& workstation)
    : challengeSource(randomBytes) {
    // The conditional yields a temporary copy, which the reference keeps alive until the
    // constructor ends.
    const std::string& realm = domain.empty() ? std::string(".") : domain;
    const auto user16 = utf16(user);
    const auto domain16 = utf16(realm);
    const auto workstation16 = utf16(workstation);
    // Returning early leaves usable false and the names empty.
    if (!user16 || !domain16 || !workstation16)
        return;
    this->user = *user16;
    this->domain = *domain16;
    this->workstation = *workstation16;
    usable = ntowfV2(user, realm, password, key);
}

std::vector<std::uint8_t> NtlmClient::negotiate() {
    if (!usable)
        return {};
    step = Step::Negotiated;
    return encodeNtlmNegotiate(kClientFlags);
}

std::optional<std::vector<std::uint8_t>> NtlmClient::authenticate(const std::uint8_t* challenge,
                                                                  std::size_t size) {
    if (!usable || step != Step::Negotiated)
        return std::nullopt;
    // Set before parsing, so even a malformed challenge uses up the exchange and negotiate() must
    // be called again.
    step = Step::Done; // one answer per exchange, whatever comes of it
    const auto parsed = parseNtlmChallenge(challenge, size);
    if (!parsed)
        return std::nullopt;
    NtlmChallengeBytes clientChallenge{};
    if (!challengeSource || !challengeSource(clientChallenge.data(), clientChallenge.size()))
        return std::nullopt;
    const std::uint64_t time =
        parsed->timestamp.value_or(fileTimeFromUnixSeconds(Clock::current().wallSeconds()));
    auto responses = ntlmV2Responses(key, *parsed, time, clientChallenge);
    if (!responses)
        return std::nullopt;

    // Unicode unless the server offers only OEM.
    const bool unicode =
        (parsed->flags & kNtlmNegotiateUnicode) != 0 || (parsed->flags & kNtlmNegotiateOem) == 0;
    NtlmAuthenticate message;
    // Only flags the server sent and this client offered are echoed, plus the target info flag,
    // which is not in kClientFlags. Both character set bits are cleared so that exactly one is set
    // below.
    message.flags = (parsed->flags & (kClientFlags | kNtlmNegotiateTargetInfo)) &
                    ~(kNtlmNegotiateUnicode | kNtlmNegotiateOem);
    message.flags |= unicode ? kNtlmNegotiateUnicode : kNtlmNegotiateOem;
    message.lmResponse = std::move(responses->lm);
    message.ntResponse = std::move(responses->nt);
    message.domain = encodeName(domain, unicode);
    message.user = encodeName(user, unicode);
    message.workstation = encodeName(workstation, unicode);
    // This still gives no value if a field is longer than 65535 bytes, the most its 16-bit length
    // can tell.
    return encodeNtlmAuthenticate(message);
}

// An empty function makes authenticate() fail.
void NtlmClient::setChallengeSource(ChallengeSource source) {
    challengeSource = std::move(source);
}

std::string NtlmClient::localWorkstation() {
    // The zeroed last byte is never offered to gethostname(), which need not terminate a name it
    // cuts short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string workstation(name);
    workstation = workstation.substr(0, workstation.find('.'));
    if (workstation.size() > kNetbiosNameLength) {
        std::size_t cut = kNetbiosNameLength; // not inside a UTF-8 sequence
        // A continuation byte at the cut means that a character would be split. After 14 ASCII
        // letters and a two-byte character, the cut moves from 15 to 14.
        while (cut > 0 && (std::uint8_t(workstation[cut]) & 0xc0) == 0x80)
            --cut;
        workstation.resize(cut);
    }
    // Only ASCII letters are raised; the bytes of longer UTF-8 sequences stay as they are.
    for (char& c : workstation)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return workstation;
}

} // namespace platform
