/*
 * Turns a user's identity and a server's challenge into the NTLMv2 answers, in two stages. ntowfV2
 * hashes the password with MD4 and uses that hash as the HMAC-MD5 key over the names, which gives
 * a 16-byte response key. ntlmV2Responses takes that key and runs it over the server's challenge
 * joined with client data. The caller supplies the time as a FILETIME, the unit
 * fileTimeFromUnixSeconds produces. The password's converted forms, its hash and the response key
 * sit in buffers that are wiped when freed.
 */
#include "platform/ntlm/NtlmV2.h"

#include "platform/ntlm/Md4.h"
#include "platform/system/Text.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <memory>
#include <span>

namespace platform {

namespace {

constexpr std::uint8_t kBlobVersion[8] = {1, 1, 0, 0, 0, 0, 0, 0}; // RespType, HiRespType, reserved
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// HMAC-MD5 of the parts joined; writes kNtlmKeySize bytes.
bool hmacMd5(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts,
             std::uint8_t* out) {
    const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!mac)
        return false;
    const std::unique_ptr<EVP_MAC_CTX, MacDeleter> context(EVP_MAC_CTX_new(mac.get()));
    if (!context)
        return false;
    // The parameter constructor takes a non-const char pointer, so the digest name needs a
    // writable array. It must outlive EVP_MAC_init, which reads it; the size 0 makes OpenSSL
    // measure the string itself.
    char digest[] = OSSL_DIGEST_NAME_MD5;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1)
        return false;
    // Successive updates hash the same bytes as one joined buffer would, so callers need not
    // concatenate. Empty parts are skipped because their data pointer may be null.
    for (const auto part : parts)
        if (!part.empty() && EVP_MAC_update(context.get(), part.data(), part.size()) != 1)
            return false;
    std::size_t length = 0;
    return EVP_MAC_final(context.get(), out, &length, kNtlmKeySize) == 1 && length == kNtlmKeySize;
}

// The case mapping of the C.UTF-8 locale, whatever locale the program runs in.
locale_t utf8Locale() {
    // Created on the first call and kept for the life of the process. If the system has no C.UTF-8
    // locale the null result is kept too, and ntlmUpperCase then changes only a to z.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

// The UTF-16LE bytes of a password, in wiped buffers only.
bool passwordBytes(std::string_view password, NtlmSecretBytes& out) {
    out.clear();
    if (password.empty())
        return true;
    // The conversion takes its length as an int, so a longer password is refused before the cast
    // could cut it.
    if (password.size() > INT_MAX)
        return false;
    const int length = int(password.size());
    // The first call has no output buffer and only measures; the second must fill exactly that
    // many units, or the password is refused.
    const int needed = ansiToUtf16(password.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    NtlmSecretUnits units(std::size_t(needed), u'\0');
    if (ansiToUtf16(password.data(), length, units.data(), needed) != needed)
        return false;
    // Two bytes per unit, reserved up front so that the appends never move the password to a new
    // buffer.
    out.reserve(units.size() * 2);
    appendUtf16Le(out, std::u16string_view(units.data(), units.size()));
    return true;
}

} // namespace

std::u16string ntlmUpperCase(std::u16string_view text) {
    const locale_t locale = utf8Locale();
    std::u16string upper(text);
    for (char16_t& unit : upper) {
        // ASCII letters are mapped without the locale, so they work even when it could not be
        // created.
        if (unit >= u'a' && unit <= u'z')
            unit = char16_t(unit - u'a' + u'A');
        else if (unit >= 0x80 && (unit < 0xd800 || unit > 0xdfff) && locale != locale_t(nullptr)) {
            // Simple one-to-one mappings within the basic plane only, like RtlUpcaseUnicodeChar.
            const auto mapped = towupper_l(wint_t(unit), locale);
            // A result outside the basic plane would not fit one unit, so the original is kept.
            // The text therefore never changes length: 0x00e9 becomes 0x00c9, one unit for one
            // unit.
            if (mapped <= 0xffff && (mapped < 0xd800 || mapped > 0xdfff))
                unit = char16_t(mapped);
        }
    }
    return upper;
}

bool ntowfV2(std::string_view user, std::string_view domain, std::string_view password,
             NtlmSecretBytes& key) {
    const auto user16 = ansiToUtf16(user);
    const auto domain16 = ansiToUtf16(domain);
    // An empty user or domain is accepted whatever its conversion returned; a non-empty one that
    // did not convert stops the computation.
    if ((!user.empty() && !user16) || (!domain.empty() && !domain16))
        return false;
    std::vector<std::uint8_t> identity;
    // Only the user name is upper-cased. The domain goes in as given, so a different spelling of
    // its case yields a different key.
    appendUtf16Le(identity, ntlmUpperCase(user16.value_or(u"")));
    appendUtf16Le(identity, domain16.value_or(u""));

    NtlmSecretBytes secret;
    if (!passwordBytes(password, secret))
        return false;
    NtlmSecretBytes ntHash(kMd4Size);
    Md4 hash;
    hash.update(secret.data(), secret.size());
    hash.final(ntHash.data());

    // The key must have its 16 bytes before hmacMd5 writes through the raw pointer. Its content
    // counts only when true is returned.
    key.assign(kNtlmKeySize, 0);
    return hmacMd5(ntHash, {identity}, key.data());
}

std::optional<NtlmV2Responses> ntlmV2Responses(const NtlmSecretBytes& key, const NtlmChallenge& challenge,
                                               std::uint64_t time,
                                               const NtlmChallengeBytes& clientChallenge) {
    if (key.size() != kNtlmKeySize)
        return std::nullopt;
    // temp = 0x0101 Z(6) time clientChallenge Z(4) AV pairs Z(4)
    std::vector<std::uint8_t> blob(std::begin(kBlobVersion), std::end(kBlobVersion));
    // Least significant byte first, by shifting, so the result does not depend on the machine's
    // byte order.
    for (int i = 0; i < 8; ++i)
        blob.push_back(std::uint8_t(time >> (8 * i)));
    blob.insert(blob.end(), clientChallenge.begin(), clientChallenge.end());
    blob.insert(blob.end(), 4, 0);
    blob.insert(blob.end(), challenge.targetInfo.begin(), challenge.targetInfo.end());
    blob.insert(blob.end(), 4, 0);

    NtlmV2Responses responses;
    responses.nt.resize(kNtlmKeySize);
    if (!hmacMd5(key, {challenge.serverChallenge, blob}, responses.nt.data()))
        return std::nullopt;
    // The blob follows the 16-byte proof unchanged, because the server recomputes the proof over
    // these same bytes. With target info of 4 bytes the blob is 8 + 8 + 8 + 4 + 4 + 4 = 36 bytes
    // and the response 52.
    responses.nt.insert(responses.nt.end(), blob.begin(), blob.end());

    // A server that sends a timestamp expects no LMv2 response, and Windows then sends zeros.
    responses.lm.assign(kNtlmKeySize + kNtlmChallengeSize, 0);
    if (!challenge.timestamp) {
        if (!hmacMd5(key, {challenge.serverChallenge, clientChallenge}, responses.lm.data()))
            return std::nullopt;
        // The client challenge fills bytes 16 to 23, after the MAC, since the server needs it to
        // repeat the calculation.
        std::copy(clientChallenge.begin(), clientChallenge.end(), responses.lm.begin() + kNtlmKeySize);
    }
    return responses;
}

std::uint64_t fileTimeFromUnixSeconds(std::int64_t seconds) {
    constexpr std::int64_t kTicksPerSecond = 10000000;
    // Times at or before the start of 1601 become 0, which keeps the sum below positive for its
    // unsigned cast. Unix second 0 gives 11644473600 * 10000000 = 116444736000000000.
    if (seconds <= -kSecondsFrom1601To1970)
        return 0;
    const auto sinceEpoch = std::uint64_t(seconds + kSecondsFrom1601To1970);
    if (sinceEpoch > UINT64_MAX / kTicksPerSecond)
        return UINT64_MAX;
    return sinceEpoch * kTicksPerSecond;
}

} // namespace platform
