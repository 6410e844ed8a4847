/*
 * Swaps the installed service program for a new one while the service is stopped.
 * service_main_update first checks the request and the calling process, then takes a checked copy
 * of the file and hands that copy to updateFrom, which compares it with the installed program.
 * Only when they differ does service_main_restart stop the service, wait for it, replace the file
 * and start it again. Each step logs its own failure, and the stages before the restart leave the
 * running service untouched. Two atomic hooks can substitute the pause and the parent process.
 */
#include "quillon/program/ServiceUpgrade.h"

#include "base/log/Logger.h"
#include "platform/process/Process.h"
#include "platform/services/ServiceProcess.h"
#include "platform/services/Services.h"
#include "quillon/core/Quillon.h"
#include "quillon/program/Service.h"
#include "quillon/program/ServiceFileReplace.h"
#include "quillon/util/HelperUtils.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

std::atomic<ServiceUpgradePause> pauseHook{nullptr};
std::atomic<ServiceUpgradeParent> parentHook{nullptr};

void pauseFor(int milliseconds) {
    // The hook is loaded once into a local, so a change from another thread cannot turn it null
    // between the test and the call.
    if (const ServiceUpgradePause hook = pauseHook.load()) {
        hook(milliseconds);
        return;
    }
    // Splits the time into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. When a
    // signal interrupts the sleep, nanosleep writes the remainder to left and the loop sleeps on
    // for just that long.
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

int parentId() {
    const ServiceUpgradeParent hook = parentHook.load();
    return hook != nullptr ? hook() : static_cast<int>(getppid());
}

// Waits for the service to be stopped; false (logged) when it does not stop or cannot be asked.
bool waitStopped() {
    int polls = 0;
    int failures = 0;
    for (;;) {
        platform::ServiceStatus status;
        if (!service_query(QUILLON_SERVICE_NAME, &status)) {
            LOG_DEBUG("UPGRADE: FAILED TO QUERY SERVICE");
            // Failures add up over the whole wait, as a successful query does not reset them. The
            // fifth ends the wait, after four pauses.
            if (++failures == SERVICE_UPGRADE_QUERY_FAILURES)
                break;
            LOG_DEBUG("UPGRADE: RETRY ATTEMPT: %d", failures);
            pauseFor(SERVICE_UPGRADE_PAUSE_MS);
            continue;
        }
        if (status.state == platform::ServiceState::Stopped)
            return true;
        // Counts only queries that found the service not yet stopped. With a limit of 6 there are
        // five waits of at most 1000 ms each, and the sixth such answer gives up without waiting
        // again.
        if (++polls == SERVICE_UPGRADE_STOP_POLLS)
            break;
        // Returns as soon as it has ended.
        platform::waitForProcessEnd(status.processId, SERVICE_UPGRADE_PAUSE_MS);
    }
    LOG_ERROR("UPGRADE: FAILED TO STOP SERVICE");
    return false;
}

// Tries up to 7 times with a pause between tries, so six pauses at most. Each failed try leaves
// the destination as it was, because service_replace_file changes it only by its final rename.
bool replaceWithRetries(const char* source, const char* destination) {
    for (int attempt = 1;; ++attempt) {
        const uint32_t error = service_replace_file(source, destination);
        if (error == 0)
            return true;
        LOG_ERROR("UPGRADE: FAILED TO OVERWRITE QUILLON, (%d)", static_cast<int>(error));
        if (attempt == SERVICE_UPGRADE_COPY_ATTEMPTS) {
            LOG_ERROR("UPGRADE: FAILED TO OVERWRITE QUILLON, TRIED TIMES: %d", attempt - 1);
            return false;
        }
        pauseFor(SERVICE_UPGRADE_PAUSE_MS);
        LOG_INFO("UPGRADE: RETRY:%d", attempt);
    }
}

// The installed program when the running service is this process's parent; false (logged).
bool findInstallation(const platform::ServiceStatus& service, std::string* installed) {
    std::string program;
    // The process number and the file are both needed: the file shows which program the parent
    // runs, the number that it is the running service itself and not a second instance of that
    // program.
    const int parent = parentId();
    const std::string parentFile = platform::executablePath(parent);
    if (parentFile.empty() || !service_installed_program(&program)) {
        LOG_ERROR("UPGRADE: FAILED TO LOCATE INSTALLATION OF SERVICE");
        return false;
    }
    // The path must be absolute, since it later serves as the destination of the replacement.
    if (program.empty() || program.front() != '/') {
        LOG_ERROR("UPGRADE: INVALID PATH FOR INSTALLATION OF SERVICE");
        return false;
    }
    // Whoever else started us, even a program of the same name, may not have the service replaced.
    if (parentFile != program || parent != service.processId) {
        LOG_ERROR("UPGRADE: INVALID EXECUTABLE");
        return false;
    }
    LOG_DEBUG("UPGRADE: FOUND SERVICE INSTALLED: %s", program.c_str());
    *installed = program;
    return true;
}

// Declared ahead because service_main_update calls it before its definition further down.
bool updateFrom(const char* file, const std::string& installed);

} // namespace

void service_upgrade_set_pause(ServiceUpgradePause pause) {
    pauseHook.store(pause);
}

void service_upgrade_set_parent(ServiceUpgradeParent parent) {
    parentHook.store(parent);
}

bool service_installed_program(std::string* path) {
    platform::Services services;
    platform::ServiceConfig config;
    if (services.queryConfig(QUILLON_SERVICE_NAME, config) != 0)
        return false;
    // Splitting undoes the quoting service_install applied, so the first word is the program even
    // when its path holds spaces or arguments follow it.
    const std::vector<std::string> words = platform::splitCommandLine(config.imagePath);
    if (words.empty())
        return false;
    // With a null buffer realpath allocates the result, which must go back through free. Resolving
    // symbolic links gives findInstallation a path it can compare as plain text with the parent's
    // executable.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(words.front().c_str(), nullptr),
                                                               &std::free);
    if (resolved == nullptr)
        return false;
    *path = resolved.get();
    return true;
}

bool service_main_update(const char* file, const char* signatureFile) {
    if (file == nullptr || file[0] == '\0') {
        LOG_ERROR("UPGRADE: INVALID ARGUMENT FOUND");
        return false;
    }
    if (!helper_util_file_exists(file)) {
        LOG_ERROR("UPGRADE: SOURCE FILE DOES NOT EXIST (%s)", file);
        return false;
    }
    platform::ServiceStatus status;
    if (!service_query(QUILLON_SERVICE_NAME, &status)) {
        LOG_ERROR("UPGRADE: FAILED TO QUERY SERVICE");
        return false;
    }
    // Only a running service has a process that can be this program's parent, which
    // findInstallation compares next.
    if (status.state != platform::ServiceState::Running) {
        LOG_ERROR("UPGRADE: SERVICE NOT RUNNING");
        return false;
    }
    std::string installed;
    if (!findInstallation(status, &installed))
        return false;
    // From here on only the copy is read, so the bytes whose signature was checked are the ones
    // compared and installed. The object stays in scope until updateFrom has returned.
    platform::SignedCopy copy;
    if (!service_upgrade_take(file, signatureFile, &copy))
        return false;
    return updateFrom(copy.path().c_str(), installed);
}

namespace {

bool updateFrom(const char* file, const std::string& installed) {
    uint8_t source[16];
    uint8_t destination[16];
    if (!helper_util_check(file, source)) {
        LOG_ERROR("UPGRADE: CHECKSUM OF SOURCE FAILED");
        return false;
    }
    if (!helper_util_check(installed.c_str(), destination)) {
        LOG_ERROR("UPGRADE: CHECKSUM OF DESTINATION FAILED");
        return false;
    }
    // Equal 16-byte checksums mean there is nothing to install. The result is false although
    // nothing went wrong, and the service is never stopped.
    if (std::memcmp(source, destination, sizeof source) == 0) {
        LOG_INFO("UPGRADE: QUILLON IS UP TO DATE AND RUNNING");
        return false;
    }
    if (!service_main_restart(file, installed.c_str())) {
        LOG_ERROR("UPGRADE: FAILED TO UPGRADE SERVICE");
        return false;
    }
    return true;
}

} // namespace

bool service_main_restart(const char* source, const char* destination) {
    if (!service_stop(QUILLON_SERVICE_NAME)) {
        LOG_ERROR("UPGRADE: FAILED TO STOP SERVICE");
        return false;
    }
    // The file is touched only after the service has been seen stopped.
    if (!waitStopped())
        return false;
    // If every try failed, the old program is still in place and is what gets started below; the
    // result is then false even though the service runs.
    const bool replaced = replaceWithRetries(source, destination);
    // Whether or not the file was replaced: the machine is not left without its service.
    const bool started = service_start(QUILLON_SERVICE_NAME) != 0;
    if (!started)
        LOG_ERROR("UPGRADE: FAILED TO START SERVICE");
    return replaced && started;
}
