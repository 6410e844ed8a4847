#include "platform/system/OsInfo.h"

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

} // namespace platform
