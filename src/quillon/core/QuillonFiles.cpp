/*
 * Judges files and folders by what stat reports: the expected kind, owner uid 0 and no write bit
 * for group or others. The public checks chain this one test over their paths with &&, so they
 * stop at the first refusal and why holds that path's reason. When all paths pass, why is left
 * empty.
 */
#include "quillon/core/QuillonFiles.h"

#include "platform/files/Paths.h"
#include "quillon/util/QuillonSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Why the service may not trust what is at path; "" when it may or when nothing is there.
std::string refusalOf(const std::string& path, bool folder) {
    struct stat info {};
    // stat follows links, so the kind, owner and mode judged are the target's. Only ENOENT passes
    // as absent; another error, such as EACCES, is a refusal.
    if (stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? "" : path + " cannot be examined: " + std::strerror(errno);
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return path + (folder ? " is not a folder" : " is not a regular file");
    if (info.st_uid != 0)
        return path + " is owned by uid " + std::to_string(info.st_uid);
    // Mode 0644 passes, while 0664 and 0646 are refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " is writable by group or others";
    return "";
}

bool trusted(const std::string& path, bool folder, std::string* why) {
    *why = refusalOf(path, folder);
    return why->empty();
}

std::string folderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

} // namespace

bool quillon_check_machine_files(std::string* why) {
    const std::string database = platform::Paths::systemHiveDatabase();
    // The database's journal files are part of it.
    return trusted(folderOf(database), true, why) && trusted(database, false, why) &&
           trusted(database + "-wal", false, why) && trusted(database + "-shm", false, why);
}

bool quillon_check_root_file(const std::string& path, std::string* why) {
    return trusted(folderOf(path), true, why) && trusted(path, false, why);
}

bool quillon_check_secret_folder(std::string* why) {
    const std::string& named = quillon_settings().secretFile;
    const std::string folder = named.empty() ? platform::Paths::stateFolder() : folderOf(named);
    return trusted(folder, true, why);
}
