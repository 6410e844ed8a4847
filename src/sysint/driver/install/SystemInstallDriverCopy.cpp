/*
 * Compares the bundled driver image with the installed file and replaces the file when they
 * differ. try_copy_driver reads both and then chooses the route: an administrator writes the file
 * directly, anyone else stages a copy that the service Quillon installs. Both routes return 0 or
 * an installer code, and updated becomes true only when an existing file was replaced
 * successfully.
 */
#include "base/log/Logger.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Paths.h"
#include "platform/files/WriteAll.h"
#include "platform/process/Process.h"
#include "platform/tls/Crypto.h"
#include "sysint/driver/install/InstallDriverErrors.h"
#include "sysint/driver/install/SystemInstallDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 64 * 1,048,576 = 67,108,864 bytes, the most that readImage loads into memory.
constexpr size_t kMaxImage = 64u << 20;

using Descriptor = platform::FileDescriptor;

// Up to limit bytes of the file; false when a read fails.
bool readUpTo(int fd, size_t limit, std::string& out) {
    out.clear();
    char block[65536];
    while (out.size() < limit) {
        const ssize_t got = read(fd, block, std::min(sizeof block, limit - out.size()));
        // A signal interrupted the read before any data came, so it is tried again rather than
        // reported as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        out.append(block, static_cast<size_t>(got));
    }
    return true;
}

bool writeFile(int fd, const std::string& bytes) {
    return platform::writeAll(fd, bytes.data(), bytes.size());
}

// Adds the owner's write bit and keeps the other permissions, so 0444 becomes 0644. A missing file
// or a failed chmod is ignored here.
void clearReadOnly(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0)
        chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
}

} // namespace

SystemInstallDriver::SystemInstallDriver(const Options& options) : options(options) {
    // The parameter has the same name as the member and is const, so the defaults must be set
    // through this->.
    if (this->options.resourceFolder.empty())
        this->options.resourceFolder =
            std::filesystem::path(platform::executablePath(platform::currentProcessId()))
                .parent_path()
                .string();
    if (!this->options.quillon)
        this->options.quillon = quillonInstanceFactory(QuillonInstance::Options{});
}

// Only the folder is checked; the returned path may name a file that does not exist yet.
std::string SystemInstallDriver::installedPath(const std::string& fileName) {
    const std::string folder = platform::Paths::driverFolder();
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string();
    return folder + "/" + fileName;
}

std::string SystemInstallDriver::stagingPath() {
    return platform::Paths::privateTempFolder() + "/" + kFile;
}

// An unknown image number, an unreadable file and an empty file all give an empty string, which
// try_copy_driver reports as kDriverNoImage.
std::string SystemInstallDriver::readImage(uint16_t image) const {
    if (image != kImageXp && image != kImageVista && image != kImageWin8)
        return std::string();
    const Descriptor fd(open((options.resourceFolder + "/" + kImageFile).c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes;
    if (fd.get() < 0 || !readUpTo(fd.get(), kMaxImage, bytes))
        return std::string();
    return bytes;
}

int SystemInstallDriver::writeDirectly(const std::string& target, const std::string& bytes) {
    // A new file renamed over the old one: a process that has the old image open keeps reading it.
    std::string temporary = target + ".XXXXXX";
    // Created beside the target, so the rename stays within one folder and swaps the file in a
    // single step. mkostemp puts the real name into temporary.
    Descriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        LOG_AT(1, "CreateFile error: %s", std::strerror(errno));
        return static_cast<int>(sysint::kDriverNotCopied);
    }
    // mkostemp creates the file for its owner only, so the mode is widened to 0644. The sync comes
    // before the rename, so that the final name does not point to data that has not reached the
    // disk.
    const bool written = writeFile(fd.get(), bytes) && fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0;
    // Saved at once, because the close that follows may change errno.
    const int error = errno;
    // The order matters: the descriptor is closed in every case, and the rename happens only if
    // writing and closing both succeeded. Otherwise the old driver stays in place and the
    // temporary file is removed.
    if (fd.close() != 0 || !written || std::rename(temporary.c_str(), target.c_str()) != 0) {
        LOG_AT(1, "WriteFile error: %s", std::strerror(written ? errno : error));
        std::remove(temporary.c_str());
        return static_cast<int>(sysint::kDriverNotCopied);
    }
    return 0;
}

int SystemInstallDriver::installThroughService(const std::string& bytes, bool update, bool& updated) {
    std::string staging;
    try {
        staging = stagingPath();
    } catch (const std::exception& error) {
        LOG_AT(1, "CreateFile error: %s", error.what());
        return static_cast<int>(sysint::kDriverNotCopied);
    }
    // A copy left by an earlier run would make the exclusive create below fail.
    std::remove(staging.c_str());
    // Only ours: the folder is private and the name must be new, so nothing made there by anyone
    // else is written through.
    Descriptor fd(open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        LOG_AT(1, "CreateFile error: %s", std::strerror(errno));
        return static_cast<int>(sysint::kDriverNotCopied);
    }
    const bool written = writeFile(fd.get(), bytes);
    const int error = errno;
    if (fd.close() != 0 || !written) {
        LOG_AT(1, "WriteFile error: %s", std::strerror(error));
        std::remove(staging.c_str());
        return static_cast<int>(sysint::kDriverNotCopied);
    }
    // The digest is taken from the bytes in memory, not read back from the staging file, and goes
    // to the service together with the path and version.
    platform::Md5Digest digest{};
    if (!platform::md5(bytes.data(), bytes.size(), digest)) {
        LOG_AT(4, "Update driver: Failed to get the bundled driver checksum");
        std::remove(staging.c_str());
        return static_cast<int>(sysint::kDriverNotCopied);
    }
    std::unique_ptr<QuillonInstance> quillon = options.quillon();
    // A factory that returns no link counts as a failed installation, just like a refusal by the
    // service.
    const bool installed =
        quillon && quillon->installdriver(options.quillonTimeoutMs, staging, digest.data(), kVersion);
    quillon.reset();
    // The service deletes what it installed; what it left (refused, up to date, not reached) goes here.
    std::remove(staging.c_str());
    if (!installed) {
        LOG_AT(4, "Update driver: Failed to update driver by service");
        return static_cast<int>(sysint::kDriverNotCopied);
    }
    LOG_AT(3, "Updated driver by service");
    // Set only after success: true for a replaced file, false for a first installation.
    updated = update;
    return 0;
}

// Returns 0 both when the file was written and when it was already current; updated tells a
// replacement apart from the rest. The image is read first, so without one the installed file is
// not touched.
int SystemInstallDriver::try_copy_driver(uint16_t image, bool& updated) {
    updated = false;
    const std::string bytes = readImage(image);
    if (bytes.empty())
        return static_cast<int>(sysint::kDriverNoImage);
    LOG_AT(3, "%s", IsWow64() != 0 ? "Running on WOW64\n" : "Running on 32-bit Windows\n");
    const std::string installed = installedPath();
    if (installed.empty())
        return static_cast<int>(sysint::kDriverNoInstallFolder);

    bool update = false;
    // A file that cannot be opened is treated as not installed, while one that opens but cannot be
    // read ends the call with kDriverInstalledNotRead.
    if (Descriptor fd(open(installed.c_str(), O_RDONLY | O_CLOEXEC)); fd.get() >= 0) {
        // One byte past the image: a longer file that merely starts with the image is not current.
        std::string current;
        if (!readUpTo(fd.get(), bytes.size() + 1, current))
            return static_cast<int>(sysint::kDriverInstalledNotRead);
        if (current == bytes)
            return 0;
        update = true;
    }
    LOG_AT(3, "%s driver. size:%u bytes", update ? "Update" : "Install", static_cast<unsigned>(bytes.size()));
    if (update)
        clearReadOnly(installed);
    // Without the administrator flag the drivers folder is not written from here; the service's
    // result is final and there is no fallback to a direct write.
    if (!options.isAdmin)
        return installThroughService(bytes, update, updated);
    if (const int written = writeDirectly(installed, bytes))
        return written;
    LOG_AT(3, "Updated driver by Ambrel");
    updated = update;
    return 0;
}
