/*
 * Reads and writes the log level and log file path as registry properties, and passes each value
 * set on to the logger. A setter stores first and touches the logger only once the store worked,
 * so the running logger never takes a value the registry refused. Logger state is reached under
 * the logger's own mutex.
 */
#include "quillon/console/HelperLog.h"

#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/util/HelperUtils.h"

#include <cstring>
#include <string>

namespace {

constexpr int kMaxLevel = 5;

// Opens the file sink on the path, or moves the one there is.
void useLogFile(const std::string& path) {
    // Held from lookup to adding, so that two callers cannot both find no "file" module and add
    // one each.
    ScopedLock guard(Logger::getMutex());
    Logger* logger = Logger::getInstance();
    LogFile* sink = dynamic_cast<LogFile*>(logger->getModule("file"));
    if (sink == nullptr) {
        sink = new LogFile(path, 1, true);
        sink->open();
        logger->addModule("file", sink);
        return;
    }
    if (sink->getPath() != path)
        sink->setPath(path);
}

} // namespace

int helper_log_getlevel(int* level) {
    uint32_t value = 0;
    uint32_t size = sizeof value;
    uint32_t type = 0;
    // A value that is not exactly four bytes counts as unreadable, and the caller's level stays
    // untouched. Larger numbers are capped: a stored 9 is returned as 5.
    if (helper_property_get(HELPER_QUILLON_KEY, "LogLevel", &type, &value, &size) != 0 ||
        size != sizeof value) {
        LOG_INFO("LOG: COULD NOT GET LOG LEVEL");
        return -1;
    }
    *level = value > kMaxLevel ? kMaxLevel : static_cast<int>(value);
    return 0;
}

int helper_log_setlevel(int level) {
    const uint32_t value = static_cast<uint32_t>(level);
    if (helper_property_set(HELPER_QUILLON_KEY, "LogLevel", platform::REG_DWORD, &value, sizeof value) != 0) {
        LOG_INFO("LOG: COULD NOT SET LOG LEVEL");
        return -1;
    }
    ScopedLock guard(Logger::getMutex());
    Logger::getInstance()->setLevel(static_cast<unsigned>(level));
    return 0;
}

int helper_log_getfile(char* path) {
    uint32_t size = HELPER_PATH_SIZE;
    uint32_t type = 0;
    if (helper_property_get(HELPER_QUILLON_KEY, "LogFile", &type, path, &size) != 0 || size == 0) {
        LOG_INFO("LOG: COULD NOT GET LOG FILE");
        return -1;
    }
    // Size 0 was turned away above, as size - 1 would wrap. The last byte received is overwritten,
    // so the text ends inside the buffer.
    path[size - 1] = '\0';
    return 0;
}

int helper_log_setfile(const char* path, int length) {
    // The length must leave room for the terminating zero, which the size stored counts too.
    if (length < 0 || length >= static_cast<int>(HELPER_PATH_SIZE) ||
        helper_property_set(HELPER_QUILLON_KEY, "LogFile", platform::REG_SZ,
                            std::string(path, length).c_str(), static_cast<uint32_t>(length) + 1) != 0) {
        LOG_INFO("LOG: COULD NOT SET LOG FILE");
        return -1;
    }
    useLogFile(std::string(path, length));
    return 0;
}
