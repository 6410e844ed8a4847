/*
 * Remembers the logger's last module, its sink and its level, and puts them back after something
 * else has used the logger. saveLoggerSettings has to run before restoreLoggerSettings, which
 * compares the saved pointer with the sink the logger now holds. If they differ, rebuildLogFile
 * makes a new file sink from the user's registry values, or tells the user that the log file
 * cannot be used.
 */
#include "app/api/AmbrelRegistry.h"
#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/system/FileUtilities.h"
#include "base/system/RegistryUtilities.h"
#include "session/hub/ProxyClient.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr char kFileSinkName[] = "file";
constexpr char kDefaultLogPath[] = "%TEMP%/debug.txt";
constexpr DWORD kDefaultLevel = LOG_LEVEL_INFO;
constexpr DWORD kHighestLevel = LOG_LEVEL_TRACE;
constexpr uint32_t kDefaultSizeMegabytes = 5;
constexpr uint32_t kLargestSizeMegabytes = 20;
// The system's path limit, its NUL included.
constexpr int kPathBuffer = 260;
constexpr unsigned kTextCannotLog = 48009;
constexpr uint32_t kMessageBoxOk = 0;

std::string userLogPath() {
    char stored[kPathBuffer] = {};
    // A failed read and an empty value both lead to the default path.
    if (readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kLogFile,
                           stored, sizeof stored) == 0 &&
        stored[0] != '\0')
        return stored;
    return kDefaultLogPath;
}

unsigned userLogLevel() {
    DWORD level = kDefaultLevel;
    // Set again after a failed read, so that the result does not depend on what the call left in
    // level.
    if (readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kLogLevel,
                          &level) != 0)
        level = kDefaultLevel;
    // Stored values above the trace level are lowered to it.
    return std::min(level, kHighestLevel);
}

// The path with its variables expanded and the system's separators; empty when it cannot be.
std::string expandedPath(const std::string& path) {
    std::string expanded;
    try {
        if (!expandEnvironmentStrings(expanded, path, kPathBuffer))
            return {};
    } catch (const std::runtime_error&) {
        return {}; // the private temporary folder is not safe to use
    }
    // For example, C:\Temp\debug.txt becomes C:/Temp/debug.txt.
    std::replace(expanded.begin(), expanded.end(), '\\', '/');
    return expanded;
}

} // namespace

void ProxyClient::saveLoggerSettings() {
    ScopedLock guard(Logger::getMutex());
    Logger* logger = Logger::getInstance();
    savedLogSinkName = logger->getLastModuleName();
    // The logger still owns this sink and may delete it before the restore, so the pointer must
    // not be dereferenced until it has been compared with the logger's current one.
    savedLogSink = logger->getModule(savedLogSinkName);
    savedLogLevel = logger->getLevel();
}

void ProxyClient::restoreLoggerSettings() {
    {
        ScopedLock guard(Logger::getMutex());
        Logger* logger = Logger::getInstance();
        // The logger deletes a sink that is replaced or removed, so the saved one is handed back
        // only while the logger still holds it; otherwise a new one is made below.
        if (savedLogSink != nullptr && !savedLogSinkName.empty() &&
            logger->getModule(savedLogSinkName) == savedLogSink) {
            logger->addModule(savedLogSinkName, savedLogSink);
            logger->setLevel(savedLogLevel);
            return;
        }
    }
    // The inner scope has released the mutex by now. rebuildLogFile takes it again itself, and its
    // message box would otherwise hold up every thread waiting for the logger.
    rebuildLogFile();
}

void ProxyClient::rebuildLogFile() {
    const std::string configured = userLogPath();
    const unsigned level = userLogLevel();
    const uint32_t fileSize = Logger::getInstance()->getFileSize();
    // An oversized value falls back to the default, not to the limit: 20 stays 20, but 21 becomes
    // 5.
    const uint32_t sizeMegabytes = fileSize <= kLargestSizeMegabytes ? fileSize : kDefaultSizeMegabytes;

    const std::string path = expandedPath(configured);
    if (path.empty() || !ensureFileExists(path)) {
        // With the pointer cleared, another restore without a new save comes back here instead of
        // comparing a stale sink.
        savedLogSink = nullptr;
        // When the expansion failed there is no expanded path to show, so the user sees the
        // configured text.
        const std::string shown = path.empty() ? configured : path;
        services.app->dialogs().messageBox(FormatResourceString(kTextCannotLog, shown.c_str()),
                                           services.app->productName(), kMessageBoxOk);
        return;
    }
    LogFile* sink = new LogFile(path, sizeMegabytes, true);
    savedLogSink = sink;
    savedLogSinkName = kFileSinkName;
    ScopedLock guard(Logger::getMutex());
    Logger::getInstance()->setLevel(level);
    // From here the logger owns the sink and deletes it when it is replaced or removed.
    Logger::getInstance()->addModule(kFileSinkName, sink);
}
