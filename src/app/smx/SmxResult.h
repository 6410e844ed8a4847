#pragma once

// The result codes of the SecureMatrix client library: a positive result is the length of the produced
// text plus 1, these are its failures (the server's library defines them as these unsigned values).
namespace smx {

constexpr int code(unsigned value) {
    return static_cast<int>(value);
}

// genMatrix
constexpr int kInvalidLoginId = code(0x80000001u);
constexpr int kInvalidSeed = code(0x80000002u);
constexpr int kInvalidTables = code(0x80000003u);
constexpr int kInvalidCaseFlag = code(0x80000004u);
constexpr int kMatrixBufferTooSmall = code(0x80000005u);
constexpr int kChallengeCodeFailed = code(0x80000006u);

// getHash
constexpr int kInvalidPassword = code(0x80000001u);
constexpr int kHashBufferTooSmall = code(0x80000002u);
constexpr int kHashFailed = code(0x80000003u);
constexpr int kNoChallengeCode = code(0x80000004u);

} // namespace smx
