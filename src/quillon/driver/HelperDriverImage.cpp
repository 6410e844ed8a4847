/*
 * Locates the shipped driver image and opens it once its folder and the file itself pass the owner
 * and mode test. Both are examined through open descriptors, the file being opened relative to the
 * checked folder, so a path renamed in between cannot swap in another folder. Refusals go through
 * refuse, which logs the reason, closes the descriptor it is given and returns -1.
 */
#include "base/log/Logger.h"
#include "quillon/driver/DriverImage.h"
#include "quillon/driver/StagingFile.h"
#include "quillon/util/HelperUtils.h"
#include "quillon/util/QuillonSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kShippedName = "zoclientd";

// Root's alone: a file or folder that another user may write could be made to hold any program.
bool rootsAlone(const struct stat& info) {
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int refuse(const char* why, const std::string& path, int fd) {
    LOG_AT(1, "INSTALL: SHIPPED DRIVER IMAGE REFUSED (%s): %s", why, path.c_str());
    if (fd >= 0)
        close(fd);
    return -1;
}

} // namespace

std::string helper_install_image_path() {
    const std::string& configured = quillon_settings().driverImage;
    if (!configured.empty())
        return configured;
    const std::string self = helper_util_module_file();
    const size_t slash = self.rfind('/');
    // The slash is kept: "/opt/a/prog" gives "/opt/a/zoclientd". Without a slash the result is
    // empty, which helper_install_open_image refuses as not a file path.
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + kShippedName;
}

int helper_install_open_image() {
    const std::string path = helper_install_image_path();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return refuse("NOT A FILE PATH", path, -1);
    // For "/zoclientd" the slash is at 0 and substr would give an empty folder name, so the root
    // folder is named outright.
    const std::string folderPath = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (folder < 0 || fstat(folder, &info) != 0)
        return refuse("FOLDER NOT OPENED", path, folder);
    if (!rootsAlone(info))
        return refuse("FOLDER WRITABLE BY OTHERS THAN ROOT", path, folder);
    // O_NOFOLLOW and O_NONBLOCK: neither a link nor a FIFO in root's folder is taken for the image.
    const int image =
        openat(folder, path.c_str() + slash + 1, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The folder is needed only for openat, so it is closed before the checks on the file, whose
    // refusals close image instead.
    close(folder);
    if (image < 0 || fstat(image, &info) != 0)
        return refuse("NOT OPENED", path, image);
    if (!S_ISREG(info.st_mode) || !rootsAlone(info))
        return refuse("NOT A REGULAR FILE OF ROOT'S ALONE", path, image);
    // An image of exactly HELPER_INSTALL_MAX_IMAGE bytes passes, in agreement with the running
    // total in copyComparing.
    if (static_cast<uint64_t>(info.st_size) > HELPER_INSTALL_MAX_IMAGE)
        return refuse("TOO LARGE", path, image);
    return image;
}
