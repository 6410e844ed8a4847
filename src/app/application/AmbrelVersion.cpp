#include "app/application/AmbrelVersion.h"

#include "platform/files/FileVersion.h"

#include <cstring>

namespace {

// Kept by the linker, so that the version can be read from the file by others.
__attribute__((used)) const char kVersionResource[] = "AmbrelFileVersion=9.1.0.355353";

} // namespace

namespace ambrel_version {

std::string fileVersion() {
    return kVersionResource + std::strlen(platform::kFileVersionMarker);
}

std::vector<std::string> banner(int processId, const std::string& systemDescription) {
    const char* edition = kEdition[0] != '\0' ? "64-bit" : "32-bit";
    return {std::string("== Launched ") + kProductName + " (" + std::to_string(processId) + "), Version " +
                kProductVersion + ", " + edition + ", Build " + kBuildNumber + ",",
            " on " + systemDescription + " =="};
}

} // namespace ambrel_version
