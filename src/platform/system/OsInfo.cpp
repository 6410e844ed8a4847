/*
 * Answers what system the program takes itself to run on. The version numbers are fixed and the
 * processor architecture comes from uname, unless an override record is stored, which then
 * replaces the whole answer. That override is shared by all threads and guarded by one mutex. A
 * separate path ignores it and builds a readable line from the os-release file and uname.
 */
#include "platform/system/OsInfo.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/utsname.h>

namespace platform {
namespace {

std::mutex osInfoOverrideMutex;
std::optional<OsInfo> osOverride;

uint16_t machineArchitecture() {
    utsname name{};
    if (uname(&name) != 0)
        return kProcessorUnknown;
    const std::string_view machine = name.machine;
    if (machine == "x86_64")
        return kProcessorAmd64;
    if (machine == "aarch64")
        return kProcessorArm64;
    if (machine == "ia64")
        return kProcessorIa64;
    // Takes i386, i486, i586 and i686 alike: four characters, i first and 86 last, with the second
    // one left open.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
        return kProcessorIntel;
    return kProcessorUnknown;
}

} // namespace

OsInfo systemOsInfo() {
    OsInfo info;
    info.version.majorVersion = 6;
    info.version.minorVersion = 2;
    info.version.buildNumber = 9200;
    info.version.platformId = kPlatformWin32Nt;
    info.version.productType = kProductWorkstation;
    info.processorArchitecture = machineArchitecture();
    return info;
}

OsInfo currentOsInfo() {
    {
        // The record is copied out while the lock is held, so a caller keeps a whole record even
        // if another thread changes the override next.
        std::lock_guard<std::mutex> guard(osInfoOverrideMutex);
        if (osOverride)
            return *osOverride;
    }
    return systemOsInfo();
}

void overrideOsInfo(const OsInfo& info) {
    std::lock_guard<std::mutex> guard(osInfoOverrideMutex);
    osOverride = info;
}

void clearOsInfoOverride() {
    std::lock_guard<std::mutex> guard(osInfoOverrideMutex);
    osOverride.reset();
}

namespace {

// The value of PRETTY_NAME, its quotes taken off; empty when there is none.
std::string prettyName(const std::string& osRelease) {
    std::ifstream file(osRelease);
    std::string line;
    constexpr std::string_view kKey = "PRETTY_NAME=";
    while (std::getline(file, line)) {
        if (line.rfind(kKey, 0) != 0)
            continue;
        std::string value = line.substr(kKey.size());
        // At least two characters are needed, or a lone quote would count as both the opening and
        // the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

std::string realSystemText(const std::string& osRelease) {
    std::string text = prettyName(osRelease);
    utsname name{};
    if (uname(&name) == 0) {
        if (!text.empty())
            text += ", ";
        text += std::string(name.sysname) + " " + name.release + ", " + name.machine;
    }
    return text;
}

} // namespace platform
