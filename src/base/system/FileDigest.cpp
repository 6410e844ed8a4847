/*
 * Computes MD5 digests of file contents and gives them as raw bytes, hexadecimal or Base64 text.
 * The functions that take a path all go through computeFileMd5, which reads the file in blocks and
 * turns a failure into false or an exception; the text forms only convert its bytes. The
 * descriptor form has a read loop of its own, because it must also stop at a size limit and a
 * deadline.
 */
#include "base/system/FileDigest.h"

#include "base/ezo/Ezo.h"
#include "base/system/FileUtilities.h"
#include "base/text/Base64.h"
#include "base/text/StringUtilities.h"
#include "platform/tls/Crypto.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kCouldNotReadFile = 5030150;

bool digestOfFile(const char* path, platform::Md5Digest& digest) {
    std::ifstream stream;
    if (path == nullptr || !openFileForReading(stream, path))
        return false;
    platform::Md5 hash;
    std::vector<char> block(64 * 1024);
    // The last read usually comes up short and sets eof and fail, which ends the loop, but its
    // bytes still have to be hashed: 100000 bytes arrive as 65536 and 34464. Only bad() means a
    // real read error.
    while (stream) {
        stream.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (stream.bad() || !hash.update(block.data(), static_cast<std::size_t>(stream.gcount())))
            return false;
    }
    return hash.final(digest);
}

} // namespace

bool computeFileMd5(const char* path, std::uint8_t out[16], bool throwOnError) {
    platform::Md5Digest digest;
    if (!digestOfFile(path, digest)) {
        if (throwOnError)
            throw Ezo(kCouldNotReadFile);
        return false;
    }
    // Reached only with a complete digest, so out keeps its old bytes on failure.
    std::memcpy(out, digest.data(), digest.size());
    return true;
}

std::string& computeFileMd5Hex(std::string& out, const char* path, bool throwOnError) {
    std::uint8_t digest[platform::kMd5Size];
    // Cleared first, so a failure leaves "" and not an earlier digest, also when it throws. For
    // the same reason path must not point into out.
    out.clear();
    if (computeFileMd5(path, digest, throwOnError))
        bytesToHexString(out, digest, static_cast<int>(sizeof digest));
    return out;
}

std::string computeFileMd5Hex(const char* path, bool throwOnError) {
    std::string out;
    return computeFileMd5Hex(out, path, throwOnError);
}

std::string computeFileMd5Base64(const char* path, bool throwOnError) {
    std::uint8_t digest[platform::kMd5Size];
    if (!computeFileMd5(path, digest, throwOnError))
        return std::string();
    char text[2 * platform::kMd5Size + 20];
    if (base64Encode(digest, static_cast<int>(sizeof digest), text, static_cast<int>(sizeof text)) <= 0) {
        if (throwOnError)
            throw Ezo(kCouldNotReadFile);
        return std::string();
    }
    return text;
}

std::string computeDescriptorMd5Hex(int fd, std::uint64_t maxBytes,
                                    std::chrono::steady_clock::time_point deadline) {
    platform::Md5 hash;
    std::vector<char> block(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        // Checked before each block, also when a read is repeated after EINTR, so interruptions
        // cannot stretch the time without end. A read already begun is not cut off.
        if (std::chrono::steady_clock::now() > deadline)
            return std::string();
        // pread takes its own offset: reading starts at byte 0 wherever the descriptor stands, and
        // its position is left as it was.
        const ssize_t got = pread(fd, block.data(), block.size(), static_cast<off_t>(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::string();
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
        // The limit is tested before hashing. A file of exactly maxBytes passes, since the next
        // read gives 0 and ends the loop; one byte more gives "".
        if (total > maxBytes || !hash.update(block.data(), static_cast<std::size_t>(got)))
            return std::string();
    }
    platform::Md5Digest digest;
    if (!hash.final(digest))
        return std::string();
    std::string out;
    bytesToHexString(out, digest.data(), static_cast<int>(digest.size()));
    return out;
}
