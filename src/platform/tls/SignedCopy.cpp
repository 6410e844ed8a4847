/*
 * Copies a file into a fresh folder and keeps the copy only if its signature holds. take() reads
 * the signature, opens the source, makes the folder, and then copyChecked() writes each block and
 * feeds it to the SignatureCheck. The members folder and copy record what exists on disk, and
 * discard() removes it and resets both.
 */
#include "platform/tls/SignedCopy.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/LargestProgram.h"
#include "platform/files/OpenRegularFile.h"
#include "platform/files/WriteAll.h"
#include "platform/tls/FileSignature.h"
#include "platform/tls/SignatureCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

namespace {

// Copies from into to, at most the largest program's bytes, and feeds check exactly the bytes
// written: what is verified is the copy, read once, whatever happens to the source meanwhile.
SignedCopy::Outcome copyChecked(int from, int to, SignatureCheck& check) {
    std::vector<char> block(65536);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got == 0)
            return SignedCopy::Outcome::Taken;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SignedCopy::Outcome::NotCopied;
        // Counted before writing, so the copy never exceeds the limit even if the source grows
        // after its size was checked.
        total += static_cast<uint64_t>(got);
        if (total > kLargestProgramBytes)
            return SignedCopy::Outcome::TooLarge;
        if (!writeAll(to, block.data(), static_cast<size_t>(got)) ||
            !check.update(block.data(), static_cast<size_t>(got)))
            return SignedCopy::Outcome::NotCopied;
    }
}

} // namespace

SignedCopy::Outcome SignedCopy::take(const std::string& file, const std::string& signatureFile,
                                     const std::string& publicKeyPem, const std::string& parent,
                                     const std::string& name) {
    // An object holds one copy at a time; an earlier one is gone even if this call fails.
    discard();
    std::vector<uint8_t> signature;
    if (!readSignatureFile(signatureFile, &signature))
        return Outcome::NoSignature;
    struct stat info {};
    const FileDescriptor from(openRegularFile(file, &info));
    if (from.get() < 0)
        return Outcome::NotCopied;
    if (static_cast<uint64_t>(info.st_size) > kLargestProgramBytes)
        return Outcome::TooLarge;
    // mkdtemp replaces the six X characters in place, so it needs a writable string of its own.
    std::string made = parent + "/upgrade-XXXXXX";
    if (::mkdtemp(made.data()) == nullptr)
        return Outcome::NoFolder;
    // Recorded at once, so that discard() can remove the folder from here on, whichever later step
    // fails.
    folder = made;
    const std::string taken = folder + "/" + name;
    // O_EXCL makes the open fail if the name already exists, and mode 0700 lets the owner run the
    // copy.
    const FileDescriptor to(::open(taken.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    SignatureCheck check(publicKeyPem);
    Outcome outcome = to.get() < 0 ? Outcome::NotCopied : copyChecked(from.get(), to.get(), check);
    if (outcome == Outcome::Taken && ::fsync(to.get()) != 0)
        outcome = Outcome::NotCopied;
    // Asked only after a complete copy, since the signature covers the whole file.
    if (outcome == Outcome::Taken && !check.holds(signature))
        outcome = Outcome::NotSigned;
    if (outcome != Outcome::Taken) {
        discard();
        return outcome;
    }
    // Set last, so path() stays empty until the signature has been found to hold.
    copy = taken;
    return Outcome::Taken;
}

void SignedCopy::discard() {
    if (!folder.empty()) {
        // Removal errors go into this code and are ignored, which suits the destructor that calls
        // discard().
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    folder.clear();
    copy.clear();
}

} // namespace platform
