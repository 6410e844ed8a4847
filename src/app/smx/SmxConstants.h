#pragma once

// The values the SecureMatrix authentication server shares with its clients. K1 is appended to the seed
// before the first hash, K0 separates the first hash's hexadecimal text from the user name. A deployment
// sets both to its server's values; the ones below are of the server's form (K1 a digit and a punctuation
// character, K0 one punctuation character), and the tests pin the algorithm with them.
namespace smx {

constexpr const char kSeedSuffix[] = "7#";   // K1
constexpr const char kHashSeparator[] = ":"; // K0

} // namespace smx
