#pragma once

#include <string>

// The public key of whoever signs the Access Points' checksum files, as Base64 texts of the
// big-endian modulus (a leading zero byte is allowed) and the exponent.
struct ChecksumPublicKey {
    std::string modulus;
    std::string exponent = "AQAB";

    // The key the program was built with (the build setting AMBREL_LAUNCHER_KEY names its file).
    static ChecksumPublicKey builtIn();
};
