#pragma once

// The client side of the SecureMatrix one-time-password method: the matrix of digits shown to the user,
// computed from the user name and the seed as the authentication server computes it, and the hash of the
// password read off that matrix. One object serves one dialog: getHash uses the challenge code that
// genMatrix left on the same object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CSmxClientAPI {
public:
    static constexpr std::size_t kCodeDigits = 256;
    static constexpr std::size_t kDigestSize = 32;
    static constexpr std::size_t kExpandedSize = 4 * kDigestSize;
    // floor(1024 * log10 2) + 1 places for the 1024-bit number, one of them the terminator.
    static constexpr std::size_t kDecimalDigits = 308;

    using Digest = std::array<std::uint8_t, kDigestSize>;
    using Expanded = std::array<std::uint8_t, kExpandedSize>;

    CSmxClientAPI() = default;
    ~CSmxClientAPI();
    CSmxClientAPI(const CSmxClientAPI&) = delete;
    CSmxClientAPI& operator=(const CSmxClientAPI&) = delete;

    // 49 for three tables, 65 for four (the text's length plus 1), or a failure of SmxResult.h.
    int genMatrix(const char* loginId, const char* seed, unsigned short tables, const char* caseFlag,
                  char* out, unsigned outSize);
    // 65, or a failure of SmxResult.h; out receives 64 lower-case hexadecimal digits.
    int getHash(const char* password, char* out, unsigned outSize);

    static bool IsNumber(const char* text);
    static bool IsValid(const char* text, const char* alphabet);
    static bool IsValidLoginId(const char* text);
    static bool IsValidPassword(const char* text);
    static bool IsValidMxno(const char* text);
    static bool IsValidConf(unsigned short tables);
    static bool IsValidCheck(const char* text);
    static bool IsValidChallengeCode(const char* text);

    // Every byte as two upper-case hexadecimal digits and a terminator; false when out is too small.
    static bool toHex(const std::uint8_t* bytes, std::size_t count, char* out, std::size_t outSize);

    // The 256-digit challenge code, marked; empty when a digest fails.
    static std::string makeChallengeCode(const char* loginId, const char* seed, const char* caseFlag);
    // Four digests of the value rotated left by 1, 2, 3 and 4 bits, one after the other.
    static bool expandDigest(const Digest& digest, Expanded& out);
    // Rotates the 256-bit big-endian number left by one bit.
    static void rotateBitsLeft(Digest& value);
    // The big-endian number in decimal, fitted to 308 digits (leading zeros, or its last 308 digits);
    // empty when the conversion fails.
    static std::string toDecimalText(const std::uint8_t* bytes, std::size_t count);
    // Marks the last digit with the rarest odd (case flag "1") or even digit, digit 128 with the rarest
    // even one; ties go to the lower digit.
    static void markCode(std::string& code, const char* caseFlag);
    // The matrix's first digit is this digit of the code.
    static std::size_t startPosition(const std::string& code);

private:
    std::string code; // empty until genMatrix made one
};
