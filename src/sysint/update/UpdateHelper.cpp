/*
 * Wraps service records, the administrator test and file versions in small helpers with C-style
 * results. Status questions go through QueryService and version questions through
 * GetFileVersionFixed, which also do the logging. Mind the opposite conventions: the service calls
 * give 1 for success, GetFileVersionFixed gives 0.
 */
#include "sysint/update/UpdateHelper.h"

#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "platform/services/Services.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// A null name is queried as an empty one. *out is written only on success, and a null out merely
// asks whether the query works.
int UpdateHelper::QueryService(const char* name, platform::ServiceStatus* out) {
    platform::ServiceStatus status;
    const uint32_t result = platform::Services().queryStatus(name != nullptr ? name : "", status);
    if (result == platform::kServiceDoesNotExist || result == platform::kServiceInvalidName) {
        LOG_DEBUG("Failed to open service (%d)", static_cast<int>(result));
        return 0;
    }
    if (result != platform::kServiceSuccess) {
        LOG_DEBUG("Failed to query service (%d)", static_cast<int>(result));
        return 0;
    }
    if (out != nullptr)
        *out = status;
    return 1;
}

bool UpdateHelper::IsServiceInstalled(const char* name) {
    return QueryService(name, nullptr) != 0;
}

bool UpdateHelper::IsServiceRunning(const char* name) {
    platform::ServiceStatus status;
    // The state is read only after a successful query; a service in another state than Running
    // gives false.
    return QueryService(name, &status) != 0 && status.state == platform::ServiceState::Running;
}

int UpdateHelper::GetServiceLocation(const char* name, char* out, int size) {
    platform::ServiceConfig config;
    const uint32_t result = platform::Services().queryConfig(name != nullptr ? name : "", config);
    if (result != platform::kServiceSuccess) {
        LOG_DEBUG("Failed to open service, (%d)", static_cast<int>(result));
        return 0;
    }
    if (out == nullptr || size <= 0)
        return 0;
    // One byte is kept for the terminator, and a longer path is cut while the result stays 1: with
    // size 8, "/opt/a/quillon" becomes "/opt/a/".
    const size_t length = std::min(config.imagePath.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, config.imagePath.data(), length);
    out[length] = '\0';
    return 1;
}

bool UpdateHelper::CanWriteDriverDirectory() {
    const std::string path = platform::Paths::driverFolder() + "/__zoclient.sys.tmp";
    // The right to write is tested by really creating a file, which is removed again below.
    // O_NOFOLLOW refuses a link waiting under that name, and a file left from an earlier probe is
    // simply reused.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    close(fd);
    unlink(path.c_str());
    return true;
}

bool UpdateHelper::HasAdminRights() {
    // Either proof suffices; the identity is asked only when the write probe fails.
    return CanWriteDriverDirectory() || platform::isAdministrator();
}

// On failure the result is -1 and *out keeps its old content.
int UpdateHelper::GetFileVersionFixed(const char* path, platform::FixedFileVersion* out) {
    platform::FixedFileVersion version;
    if (path == nullptr || !platform::readFileVersion(path, version)) {
        if (errno == ENODATA)
            LOG_DEBUG("Could not get the file version");
        else
            LOG_DEBUG("Could not get version info");
        return -1;
    }
    if (out != nullptr)
        *out = version;
    return 0;
}

char* UpdateHelper::GetFileVersionString(const char* path, char* out, int size) {
    platform::FixedFileVersion version;
    if (out == nullptr || size <= 0 || GetFileVersionFixed(path, &version) != 0)
        return nullptr;
    const int written = std::snprintf(out, static_cast<size_t>(size), "%hu.%hu.%hu.%hu",
                                      static_cast<unsigned short>(version.fileVersionMS >> 16),
                                      static_cast<unsigned short>(version.fileVersionMS & 0xffff),
                                      static_cast<unsigned short>(version.fileVersionLS >> 16),
                                      static_cast<unsigned short>(version.fileVersionLS & 0xffff));
    // sprintf_s leaves no cut text behind: too small a buffer gives nothing.
    if (written < 0 || written >= size) {
        out[0] = '\0';
        return nullptr;
    }
    return out;
}
