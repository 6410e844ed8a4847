#pragma once

#include <string>

namespace platform {

// A copy of a file, taken into a new folder (mode 0700) of the caller's own, that is kept only
// when a signature file holds a signature of the copy's bytes by a PEM public key (SHA-256 with an
// RSA or EC key, as `openssl dgst -sha256 -sign KEY` makes it). The named files may be another
// user's: they are opened as regular files only (openRegularFile), a file larger than the largest
// program (kLargestProgramBytes) is refused before anything is copied, and the signature is checked
// over the bytes as they go into the copy, so the verified bytes are the ones that get used. The
// folder goes with the object.
class SignedCopy {
public:
    enum class Outcome { Taken, NoSignature, NoFolder, NotCopied, TooLarge, NotSigned };

    SignedCopy() = default;
    SignedCopy(const SignedCopy&) = delete;
    SignedCopy& operator=(const SignedCopy&) = delete;
    ~SignedCopy() { discard(); }

    // Copies file as name into a new folder below parent and checks the signature there; anything
    // but Taken leaves nothing behind.
    Outcome take(const std::string& file, const std::string& signatureFile, const std::string& publicKeyPem,
                 const std::string& parent, const std::string& name);
    // The verified copy, empty unless taken.
    const std::string& path() const { return copy; }
    // Removes the copy with its folder.
    void discard();

private:
    std::string folder;
    std::string copy;
};

} // namespace platform
