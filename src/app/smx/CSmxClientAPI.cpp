/*
 * Derives a digit matrix from a login ID and a ten-digit seed, then a password hash bound to that
 * same derivation. genMatrix checks its arguments, and makeChallengeCode hashes seed and login ID
 * in two rounds, stretches the digest to 1024 bits and keeps 256 decimal digits of it; the matrix
 * is cut out of those digits from a computed start. The marked code stays in the object, and
 * getHash appends it to the password before hashing, so genMatrix must have made a code first.
 * Failures come back as negative codes, a success as the text length plus 1.
 */
#include "app/smx/CSmxClientAPI.h"

#include "app/smx/SmxConstants.h"
#include "app/smx/SmxResult.h"
#include "platform/files/SecureWipe.h"
#include "platform/tls/Crypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace {

constexpr char kLoginAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                  "\"`!#$%&'()=~|{+*}<>?_-^\\@[;:],./";
// Narrower than the login alphabet: backtick, at sign and full stop are missing, so "a.b" passes
// as a login ID but is refused as a password.
constexpr char kPasswordAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                     "\"!#$%&'()=~|{+*}<>?_-^\\[;:],/";
constexpr std::size_t kMaxLoginId = 256;
constexpr std::size_t kMaxPassword = 64;
constexpr std::size_t kMxnoDigits = 10;
constexpr std::size_t kTableCells = 16;
constexpr std::size_t kHexDigest = 2 * CSmxClientAPI::kDigestSize;

// Refuses null and empty text; IsValid alone accepts an empty string, because its loop then finds
// nothing to reject.
bool lengthWithin(const char* text, std::size_t most) {
    if (text == nullptr)
        return false;
    const std::size_t length = std::strlen(text);
    return length >= 1 && length <= most;
}

bool sha256Of(const std::string& data, CSmxClientAPI::Digest& digest) {
    platform::Sha256Digest result{};
    if (!platform::sha256(data.data(), data.size(), result))
        return false;
    std::memcpy(digest.data(), result.data(), digest.size());
    platform::secureWipe(result.data(), result.size());
    return true;
}

// The text is copied only when it fits with its terminator, as the server's library does.
int copyResult(const std::string& text, char* out, unsigned outSize, int tooSmall) {
    // An outSize equal to the text length is already too small: 64 hash digits need 65 bytes.
    if (out == nullptr || text.size() >= outSize)
        return tooSmall;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size() + 1);
}

// Steps by two from first, so 0 looks at the even digits and 1 at the odd ones. The strict
// comparison keeps the lower digit on a tie: with 20 each for 2 and 6 and more for the other even
// digits, 2 wins.
std::size_t rarestDigit(const std::array<std::size_t, 10>& counts, unsigned first) {
    std::size_t best = first;
    for (std::size_t digit = first + 2; digit < counts.size(); digit += 2)
        if (counts[digit] < counts[best])
            best = digit;
    return best;
}

} // namespace

CSmxClientAPI::~CSmxClientAPI() {
    platform::secureWipe(code);
}

bool CSmxClientAPI::IsNumber(const char* text) {
    if (text == nullptr || *text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

bool CSmxClientAPI::IsValid(const char* text, const char* alphabet) {
    if (text == nullptr || alphabet == nullptr)
        return false;
    for (; *text != '\0'; ++text)
        if (std::strchr(alphabet, *text) == nullptr)
            return false;
    return true;
}

bool CSmxClientAPI::IsValidLoginId(const char* text) {
    return lengthWithin(text, kMaxLoginId) && IsValid(text, kLoginAlphabet);
}

bool CSmxClientAPI::IsValidPassword(const char* text) {
    return lengthWithin(text, kMaxPassword) && IsValid(text, kPasswordAlphabet);
}

// IsNumber has to run first, since it stops a null pointer from reaching strlen.
bool CSmxClientAPI::IsValidMxno(const char* text) {
    return IsNumber(text) && std::strlen(text) == kMxnoDigits;
}

bool CSmxClientAPI::IsValidConf(unsigned short tables) {
    return tables == 3 || tables == 4;
}

bool CSmxClientAPI::IsValidCheck(const char* text) {
    return text != nullptr && (std::strcmp(text, "0") == 0 || std::strcmp(text, "1") == 0);
}

bool CSmxClientAPI::IsValidChallengeCode(const char* text) {
    return IsNumber(text) && std::strlen(text) == kCodeDigits;
}

bool CSmxClientAPI::toHex(const std::uint8_t* bytes, std::size_t count, char* out, std::size_t outSize) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (out == nullptr || outSize < 2 * count + 1)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * count] = '\0';
    return true;
}

void CSmxClientAPI::rotateBitsLeft(Digest& value) {
    // The top bit is saved before the loop overwrites byte 0, and it returns as the lowest bit of
    // the last byte: 80 00 ... 00 01 becomes 00 00 ... 00 03.
    const std::uint8_t top = value[0] >> 7;
    for (std::size_t i = 0; i + 1 < value.size(); ++i)
        value[i] = static_cast<std::uint8_t>((value[i] << 1) | (value[i + 1] >> 7));
    value[value.size() - 1] = static_cast<std::uint8_t>((value[value.size() - 1] << 1) | top);
}

bool CSmxClientAPI::expandDigest(const Digest& digest, Expanded& out) {
    Digest rotated = digest;
    bool done = true;
    for (std::size_t block = 0; block < 4 && done; ++block) {
        // rotated carries over from block to block, so each pass adds one more bit of rotation. A
        // failed digest ends the loop and makes the result false; out is then incomplete and must
        // not be used.
        rotateBitsLeft(rotated);
        platform::Sha256Digest hash{};
        done = platform::sha256(rotated.data(), rotated.size(), hash);
        std::memcpy(out.data() + block * kDigestSize, hash.data(), kDigestSize);
    }
    platform::secureWipe(rotated.data(), rotated.size());
    return done;
}

std::string CSmxClientAPI::toDecimalText(const std::uint8_t* bytes, std::size_t count) {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(bytes, static_cast<int>(count), nullptr),
                                                       &BN_free);
    if (!number)
        return {};
    // BN_bn2dec allocates with OpenSSL's allocator, so the text must go back through OPENSSL_free,
    // a macro that needs the lambda around it.
    std::unique_ptr<char, void (*)(char*)> decimal(BN_bn2dec(number.get()),
                                                   [](char* text) { OPENSSL_free(text); });
    if (!decimal)
        return {};
    std::string digits(decimal.get());
    // A 1024-bit value can reach 309 digits, since 2^1024 is about 1.8 * 10^308; the leading digit
    // is then dropped. A shorter number is padded on the left, so success gives one fixed length
    // that makeChallengeCode can test for.
    if (digits.size() > kDecimalDigits)
        return digits.substr(digits.size() - kDecimalDigits);
    return std::string(kDecimalDigits - digits.size(), '0') + digits;
}

void CSmxClientAPI::markCode(std::string& code, const char* caseFlag) {
    // Both marks are chosen from the counts of the unmarked code; counting again after the first
    // write could change the second choice. The code must hold 256 characters, all decimal digits,
    // because they index counts directly.
    std::array<std::size_t, 10> counts{};
    for (char digit : code)
        ++counts[static_cast<std::size_t>(digit - '0')];
    const char even = static_cast<char>('0' + rarestDigit(counts, 0));
    const char odd = static_cast<char>('0' + rarestDigit(counts, 1));
    // The parity of this last digit carries the case rule to getHash: odd leaves the password's
    // case alone, even folds it to upper case.
    code[kCodeDigits - 1] = (caseFlag != nullptr && std::strcmp(caseFlag, "1") == 0) ? odd : even;
    code[kCodeDigits / 2] = even;
}

std::string CSmxClientAPI::makeChallengeCode(const char* loginId, const char* seed, const char* caseFlag) {
    Digest first{};
    if (!sha256Of(std::string(seed) + smx::kSeedSuffix, first))
        return {};
    char firstHex[kHexDigest + 1];
    // The upper-case digits of toHex are input to the next hash, so writing them in lower case
    // would change the whole code.
    toHex(first.data(), first.size(), firstHex, sizeof firstHex);
    Digest second{};
    Expanded expanded{};
    const bool hashed = sha256Of(std::string(firstHex) + smx::kHashSeparator + loginId, second) &&
                        expandDigest(second, expanded);
    std::string digits = hashed ? toDecimalText(expanded.data(), expanded.size()) : std::string();
    platform::secureWipe(expanded.data(), expanded.size());
    // A failed digest and a failed conversion both leave digits empty, and this one test catches
    // them.
    if (digits.size() != kDecimalDigits)
        return {};
    // Drops the last 52 of the 308 digits. The marks are set after the cut, so that the digits cut
    // off do not count in the choice of the rarest ones.
    digits.resize(kCodeDigits);
    markCode(digits, caseFlag);
    return digits;
}

std::size_t CSmxClientAPI::startPosition(const std::string& code) {
    // The sum over j of c(j) + 10 c(j+1) + 100 c(j+2) + 1000 c(j+3), indexes modulo the length, counts
    // every character 1111 times.
    std::size_t sum = 0;
    // The characters are summed as ASCII codes, but the 48 in each adds 256 * 48 in total, a
    // multiple of 256, so only the digit sum matters: a digit sum of 1151 gives 1151 * 1111 mod
    // 256 = 41.
    for (char digit : code)
        sum += static_cast<unsigned char>(digit);
    return (sum * 1111) % kCodeDigits;
}

int CSmxClientAPI::genMatrix(const char* loginId, const char* seed, unsigned short tables,
                             const char* caseFlag, char* out, unsigned outSize) {
    if (!IsValidLoginId(loginId))
        return smx::kInvalidLoginId;
    if (!IsValidMxno(seed))
        return smx::kInvalidSeed;
    if (!IsValidConf(tables))
        return smx::kInvalidTables;
    if (!IsValidCheck(caseFlag))
        return smx::kInvalidCaseFlag;
    // The argument checks return before this point, so a refused call keeps the code of an earlier
    // one. From here on the old code is replaced or cleared, whatever the outcome.
    platform::secureWipe(code);
    code = makeChallengeCode(loginId, seed, caseFlag);
    if (!IsValidChallengeCode(code.c_str())) {
        code.clear();
        return smx::kChallengeCodeFailed;
    }
    const std::size_t start = startPosition(code);
    std::string matrix(tables * kTableCells, '0');
    // The matrix is a run of consecutive code digits that wraps at 256: with three tables and a
    // start of 250 it takes digits 250 to 255 and then 0 to 41.
    for (std::size_t i = 0; i < matrix.size(); ++i)
        matrix[i] = code[(start + i) % kCodeDigits];
    return copyResult(matrix, out, outSize, smx::kMatrixBufferTooSmall);
}

int CSmxClientAPI::getHash(const char* password, char* out, unsigned outSize) {
    if (!IsValidPassword(password))
        return smx::kInvalidPassword;
    // An object on which no code was made holds an empty string, which IsNumber rejects.
    if (!IsValidChallengeCode(code.c_str()))
        return smx::kNoChallengeCode;
    std::string input(password);
    const char last = code[kCodeDigits - 1];
    // An even last digit comes from case flag "0": "aB3" and "AB3" then give the same hash. Only
    // this copy is folded, not the caller's text.
    if ((last - '0') % 2 == 0)
        for (char& c : input)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    input += code;
    Digest digest{};
    const bool hashed = sha256Of(input, digest);
    platform::secureWipe(input);
    if (!hashed)
        return smx::kHashFailed;
    char hex[kHexDigest + 1];
    toHex(digest.data(), digest.size(), hex, sizeof hex);
    platform::secureWipe(digest.data(), digest.size());
    std::string text(hex);
    platform::secureWipe(hex, sizeof hex);
    // toHex writes upper-case digits, while the hash is promised in lower case.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int result = copyResult(text, out, outSize, smx::kHashBufferTooSmall);
    platform::secureWipe(text);
    return result;
}
