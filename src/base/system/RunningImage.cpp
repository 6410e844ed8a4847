/*
 * Identifies the program a process is running by its start time, path and MD5, taken from the
 * process's exe link under /proc. readRunningImage puts the three together and gives a result only
 * when each could be read and the start time is the same before and after.
 */
#include "base/system/RunningImage.h"

#include "base/system/FileDigest.h"
#include "platform/services/ServiceProcess.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// The largest value of a 32-bit int, so the casts to int below keep the id positive.
constexpr uint32_t kLargestProcessId = 0x7FFFFFFF;

std::string imageLinkOf(uint32_t processId) {
    return "/proc/" + std::to_string(processId) + "/exe";
}

} // namespace

std::string runningImageLink(uint32_t processId) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(imageLinkOf(processId), error).string();
    // Linux adds " (deleted)" to the link's target once the program's file has been removed; such
    // a target names no usable path.
    return error || target.ends_with(std::string_view(" (deleted)")) ? std::string() : target;
}

std::string runningImagePath(uint32_t processId) {
    const std::string target = runningImageLink(processId);
    std::error_code error;
    // Another file may have taken the path since the program started. equivalent compares the
    // identity of the files, not their names, and so rejects a replacement.
    if (target.empty() || !std::filesystem::equivalent(imageLinkOf(processId), target, error) || error)
        return std::string();
    return target;
}

std::string runningImageDigest(uint32_t processId) {
    // Reads through the /proc link and not the path, so the digest is that of the running
    // program's own file.
    return computeFileMd5Hex(imageLinkOf(processId).c_str(), false);
}

std::optional<RunningImage> readRunningImage(uint32_t processId) {
    if (processId == 0 || processId > kLargestProcessId)
        return std::nullopt;
    RunningImage image;
    // Read before the path and digest, to be compared again afterwards; 0 means there is no start
    // time to compare with.
    image.startTime = platform::processStartTime(static_cast<int>(processId));
    if (image.startTime == 0)
        return std::nullopt;
    image.path = runningImagePath(processId);
    image.md5 = image.path.empty() ? std::string() : runningImageDigest(processId);
    // A pid handed to a new process while it was read describes neither.
    if (image.path.empty() || image.md5.empty() ||
        platform::processStartTime(static_cast<int>(processId)) != image.startTime)
        return std::nullopt;
    return image;
}
