#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "platform/tls/FileSignature.h"
#include "quillon/program/ServiceFileReplace.h"
#include "quillon/program/ServiceUpgrade.h"
#include "quillon/program/UpdateKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Far above any signature of the keys the build may name; a larger file is no signature.
constexpr size_t kMaxSignature = 16384;

bool readSignature(const char* path, std::vector<uint8_t>* out) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > kMaxSignature) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    out->resize(static_cast<size_t>(info.st_size));
    const ssize_t got = pread(fd, out->data(), out->size(), 0);
    close(fd);
    return got == static_cast<ssize_t>(out->size());
}

bool signedWithUpdateKey(const std::string& copy, const std::vector<uint8_t>& signature) {
    const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool verified = platform::verifyFileSignature(service_update_key(), fd, signature);
    close(fd);
    return verified;
}

} // namespace

bool service_upgrade_take(const char* file, const char* signatureFile, std::string* copy) {
    std::vector<uint8_t> signature;
    if (signatureFile == nullptr || !readSignature(signatureFile, &signature)) {
        LOG_ERROR("UPGRADE: NO SIGNATURE OF THE NEW PROGRAM");
        return false;
    }
    // Root's own folder: what is checked there is what gets installed, whatever the user does to
    // the files he named meanwhile.
    std::string folder = platform::Paths::stateFolder() + "/upgrade-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        LOG_ERROR("UPGRADE: NO FOLDER FOR THE NEW PROGRAM (%d)", errno);
        return false;
    }
    const std::string taken = folder + "/quillon";
    if (service_replace_file(file, taken.c_str()) != 0) {
        LOG_ERROR("UPGRADE: COULD NOT COPY THE NEW PROGRAM");
        service_upgrade_discard(taken);
        return false;
    }
    if (!signedWithUpdateKey(taken, signature)) {
        LOG_ERROR("UPGRADE: THE NEW PROGRAM IS NOT SIGNED WITH THE UPDATE KEY (REFUSED)");
        service_upgrade_discard(taken);
        return false;
    }
    *copy = taken;
    return true;
}

void service_upgrade_discard(const std::string& copy) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), error);
}
