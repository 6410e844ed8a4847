/*
 * Gives the service its version in three forms, file checks, its parent's program path, random
 * nonces and small text conversions. The word and text forms of the version both go through
 * helper_util_fixver and fail when it does. Nothing is kept between calls except the replaceable
 * random source.
 */
#include "quillon/util/HelperUtils.h"

#include "base/log/Logger.h"
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"
#include "platform/tls/Crypto.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// The service's own file version; the client requires 1.0.0.0.
constexpr HelperFileVersion kVersion{1, 0, 0, 0};

// Null selects the system's source. Atomic, so that a thread asking for bytes during a swap sees
// either the old pointer or the new one.
std::atomic<HelperRandomSource> randomSource{nullptr};

} // namespace

int helper_util_fixver(HelperFileVersion* out) {
    // The path only decides whether the call succeeds; the version handed out is the constant
    // above.
    if (helper_util_module_file().empty()) {
        LOG_ERROR("UTIL: COULD NOT GET MODULE NAME");
        return -1;
    }
    *out = kVersion;
    return 0;
}

uint32_t helper_util_version_word_of(const HelperFileVersion& version) {
    return (((((static_cast<uint32_t>(version.major) << 8) | version.minor) << 8) | version.build) << 8) |
           version.revision;
}

int helper_util_version_word(uint32_t* out) {
    HelperFileVersion version;
    if (helper_util_fixver(&version) != 0)
        return -1;
    *out = helper_util_version_word_of(version);
    return 0;
}

char* helper_util_version_text(char* out) {
    HelperFileVersion version;
    if (helper_util_fixver(&version) != 0)
        return nullptr;
    // Four parts of 65535 make 23 characters, well within the 128 bytes the caller must supply.
    std::snprintf(out, 128, "%hu.%hu.%hu.%hu", version.major, version.minor, version.build, version.revision);
    return out;
}

std::string helper_util_module_file() {
    return platform::executablePath(platform::currentProcessId());
}

bool helper_util_file_exists(const char* path) {
    // Existence is tested by opening for reading: a file this process may not read counts as
    // absent, while a readable directory counts as present.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool helper_util_check(const char* path, uint8_t md5[16]) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG_DEBUG("INSTALL: FAILED TO OPEN FILE");
        return false;
    }
    platform::Md5 hash;
    bool hashed = true;
    uint8_t block[512];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0)
            break;
        if (!hash.update(block, static_cast<size_t>(got))) {
            LOG_DEBUG("INSTALL: FAILED TO UPDATE DIGEST");
            hashed = false;
            break;
        }
    }
    close(fd);
    platform::Md5Digest digest;
    // The digest is finished only if each update succeeded, and md5 is left untouched on failure.
    if (!hashed || !hash.final(digest)) {
        if (hashed)
            LOG_DEBUG("INSTALL: FAILED TO GET DIGEST");
        return false;
    }
    std::memcpy(md5, digest.data(), digest.size());
    return true;
}

bool helper_util_parent_file(char path[HELPER_PATH_SIZE]) {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        LOG_DEBUG("FAILED TO OBTAIN PROCESS ENTRY");
        return false;
    }
    // After the name in parentheses: the state, then the parent's id.
    char state = 0;
    int parent = 0;
    // The process name may itself hold spaces and parentheses, so parsing starts after the last
    // one. From "7 (a) b) S 1" it reads " S 1": state S, parent 1.
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &parent) != 2) {
        LOG_DEBUG("FAILED TO OBTAIN PROCESS ENTRY");
        return false;
    }
    const std::string file = platform::executablePath(parent);
    // The longest path accepted is 259 characters, which with its terminator fills the 260 bytes.
    if (file.empty() || file.size() >= HELPER_PATH_SIZE) {
        LOG_DEBUG("FAILED TO OBTAIN PARENT PROCESS ENTRY");
        return false;
    }
    std::memcpy(path, file.c_str(), file.size() + 1);
    return true;
}

int helper_util_random(uint8_t out[HELPER_NONCE_SIZE]) {
    // Loaded once, so that the pointer tested is also the one called.
    const HelperRandomSource source = randomSource.load();
    if (source != nullptr)
        return source(out);
    if (!platform::randomBytes(out, HELPER_NONCE_SIZE)) {
        LOG_DEBUG("FAILED TO GET RANDOM BYTES");
        return -1;
    }
    return 0;
}

void helper_util_set_random_source(HelperRandomSource source) {
    randomSource.store(source);
}

int helper_util_error_text(int code, char out[128]) {
    const std::string text = platform::windowsErrorMessage(static_cast<uint32_t>(code));
    if (text.empty())
        return -1;
    std::snprintf(out, 128, "%s (%d)", text.c_str(), code);
    return 0;
}

std::string helper_util_trim(std::string text, char c) {
    // "--a-b--" trimmed of '-' has its first other character at 2 and its last at 4, so three
    // characters, "a-b", remain. Empty text, or text made only of c, gives "".
    const size_t first = text.find_first_not_of(c);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(c) - first + 1);
}
