#pragma once

#include "launcher/checksum/ByteBigInt.h"
#include "launcher/checksum/ChecksumPublicKey.h"
#include "platform/tls/Crypto.h"

#include <optional>
#include <string_view>

// Verifies signed checksum files against one public key: the signature S is taken to the power
// of the exponent modulo N, the result without its first byte is OAEP-decoded (SHA-1, MGF1, no
// label), and the message's first 16 bytes are the MD5 digest the archive must have. Holds no
// state between calls, so one object may verify on several threads.
class SignedChecksumFile {
public:
    // With the key the program was built with.
    SignedChecksumFile();
    explicit SignedChecksumFile(const ChecksumPublicKey& key);

    // The digest a whole file vouches for; none when it fails any check. Logs the file's digits.
    std::optional<platform::Md5Digest> verify(std::string_view body) const;
    // The digest a Base64 signature carries; none for a text that does not decode to 1 to 1023
    // bytes, a signature not below the modulus, a failed decoding or a message under 16 bytes.
    std::optional<platform::Md5Digest> verifySignature(std::string_view signatureText) const;

private:
    ByteBigInt exponent;
    ByteBigInt modulus;
};
