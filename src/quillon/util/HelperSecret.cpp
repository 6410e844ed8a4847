#include "base/log/Logger.h"
#include "platform/files/SecureWipe.h"
#include "platform/files/WriteAll.h"
#include "platform/tls/Crypto.h"
#include "quillon/protocol/HelperSecretFile.h"
#include "quillon/util/HelperUtils.h"
#include "quillon/util/QuillonSettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::string secretPath() {
    return helper_secret_file_path(quillon_settings().secretFile);
}

// 20 letters from the system's random source; false when it gives nothing.
bool randomLetters(char letters[HELPER_SECRET_SIZE]) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr unsigned kLetters = sizeof alphabet - 1;
    // Bytes at or above the last whole multiple of 52 are dropped, so every letter is as likely.
    constexpr unsigned kUsable = 256 / kLetters * kLetters;
    size_t made = 0;
    uint8_t bytes[64];
    while (made < HELPER_SECRET_SIZE) {
        if (!platform::randomBytes(bytes, sizeof bytes))
            return false;
        for (size_t index = 0; index < sizeof bytes && made < HELPER_SECRET_SIZE; ++index) {
            if (bytes[index] < kUsable)
                letters[made++] = alphabet[bytes[index] % kLetters];
        }
    }
    platform::secureWipe(bytes, sizeof bytes);
    return true;
}

// The client group's id; root's group when there is no such group (only root may read then). Its
// absence is logged at the default level: no user can use the service until it is made.
gid_t readerGroup() {
    std::vector<char> text(16384);
    group entry{};
    group* found = nullptr;
    const std::string& name = quillon_settings().clientGroup;
    if (getgrnam_r(name.c_str(), &entry, text.data(), text.size(), &found) == 0 && found != nullptr)
        return found->gr_gid;
    LOG_ERROR("UTIL: NO GROUP %s, ONLY ROOT CAN READ THE SECRET: MAKE IT (groupadd --system %s), PUT THE "
              "USERS IN IT AND RESTART THE SERVICE",
              name.c_str(), name.c_str());
    return 0;
}

// Writes the secret under a temporary name and links it into place, so that nobody ever reads half
// a secret and an existing file is never replaced. False with the reason in why.
bool writeSecretFile(const std::string& path, const char letters[HELPER_SECRET_SIZE], std::string* why) {
    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = std::string("cannot be created: ") + std::strerror(errno);
        return false;
    }
    char text[HELPER_SECRET_SIZE + 1];
    std::memcpy(text, letters, HELPER_SECRET_SIZE);
    text[HELPER_SECRET_SIZE] = '\n';
    // Made 0600 first: the client group may read it only once it is that group's file.
    bool written = fchown(fd, geteuid(), readerGroup()) == 0 && fchmod(fd, 0640) == 0 &&
                   platform::writeAll(fd, text, sizeof text) && fsync(fd) == 0;
    platform::secureWipe(text, sizeof text);
    if (!written)
        *why = std::string("cannot be written: ") + std::strerror(errno);
    close(fd);
    if (written && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        *why = std::string("cannot be put in place: ") + std::strerror(errno);
        written = false;
    }
    unlink(temporary.c_str());
    return written;
}

// A secret made before the client group existed (or for another group) is given to the client
// group at each start, so that its members can answer the challenge. Without the group it is
// root's alone, as logged: a group deleted since must not leave it to its old number, which the
// next group made may get.
void shareWithClientGroup(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0) {
        const gid_t group = readerGroup();
        if (group == 0 && info.st_gid != 0) {
            if (fchown(fd, 0, 0) != 0 || fchmod(fd, 0600) != 0)
                LOG_ERROR("UTIL: SECRET FILE %s NOT TAKEN BACK FROM GROUP %u: %s", path.c_str(),
                          static_cast<unsigned>(info.st_gid), std::strerror(errno));
        } else if (group != 0 && (info.st_gid != group || (info.st_mode & 07777) != 0640)) {
            if (fchown(fd, 0, group) == 0 && fchmod(fd, 0640) == 0)
                LOG_INFO("UTIL: SECRET FILE %s GIVEN TO GROUP %s", path.c_str(),
                         quillon_settings().clientGroup.c_str());
            else
                LOG_ERROR("UTIL: SECRET FILE %s NOT GIVEN TO GROUP %s: %s", path.c_str(),
                          quillon_settings().clientGroup.c_str(), std::strerror(errno));
        }
    }
    close(fd);
}

} // namespace

int helper_secret_init() {
    const std::string path = secretPath();
    uint8_t secret[HELPER_SECRET_SIZE];
    std::string why;
    int found = helper_util_read_secret_file(path, HelperSecretOwner::RootOrSelf, secret, &why);
    platform::secureWipe(secret, sizeof secret);
    if (found == 1)
        shareWithClientGroup(path);
    if (found == 0) {
        char letters[HELPER_SECRET_SIZE];
        if (!randomLetters(letters))
            why = "no random bytes";
        else if (writeSecretFile(path, letters, &why))
            found = 1;
        platform::secureWipe(letters, sizeof letters);
        if (found == 1)
            LOG_INFO("UTIL: CREATED SECRET FILE %s", path.c_str());
    }
    // The service still runs, so that its console shows what is wrong; no client gets in.
    if (found != 1)
        LOG_ERROR("UTIL: NO USABLE SECRET FILE %s (%s), EVERY CLIENT IS REFUSED", path.c_str(), why.c_str());
    return 0;
}

bool helper_util_load_secret(uint8_t secret[HELPER_SECRET_SIZE]) {
    const std::string path = secretPath();
    std::string why = "missing";
    if (helper_util_read_secret_file(path, HelperSecretOwner::RootOrSelf, secret, &why) == 1)
        return true;
    LOG_ERROR("UTIL: REFUSED SECRET FILE %s (%s)", path.c_str(), why.c_str());
    return false;
}

int helper_util_check_secret(const uint8_t nonce[HELPER_NONCE_SIZE], const uint8_t answer[20]) {
    uint8_t secret[HELPER_SECRET_SIZE];
    if (!helper_util_load_secret(secret))
        return -1;
    platform::Sha1Digest digest{};
    const bool made = platform::sha1({{nonce, HELPER_NONCE_SIZE}, {secret, HELPER_SECRET_SIZE}}, digest);
    platform::secureWipe(secret, sizeof secret);
    if (!made) {
        LOG_DEBUG("FAILED TO GET DIGEST");
        return -1;
    }
    // Compared in full whatever differs first, so the time says nothing about the secret.
    uint8_t difference = 0;
    for (size_t index = 0; index < digest.size(); ++index)
        difference |= static_cast<uint8_t>(digest[index] ^ answer[index]);
    if (difference != 0) {
        LOG_DEBUG("CHECKSUM MISSMATCH");
        return -1;
    }
    return 0;
}
