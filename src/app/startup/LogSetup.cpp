/*
 * Settles the log's level, file name and size at start, stores level and name for the next run and
 * gives the logger its file sink. The stored level is set before the options are parsed, so that
 * an option can override it; the name is sought in the options first, then in the registry, then
 * in a default. The resulting path is tried first and a temporary folder second.
 */
#include "app/startup/LogSetup.h"

#include "app/api/AmbrelRegistry.h"
#include "app/startup/StartupActions.h"
#include "app/startup/StartupStrings.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/system/FileUtilities.h"
#include "base/system/RegistryUtilities.h"

#include <algorithm>

namespace {

// Unreadable: errors only. Above the highest level: the highest.
unsigned storedLevel() {
    DWORD level = LOG_LEVEL_ERROR;
    if (readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kLogLevel,
                          &level) != 0)
        return LOG_LEVEL_ERROR;
    return std::min<DWORD>(level, LOG_LEVEL_TRACE);
}

std::string storedName() {
    char stored[260] = {}; // the system's path limit
    if (readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kLogFile,
                           stored, sizeof stored) != 0)
        return {};
    return stored;
}

bool writable(const std::string& path) {
    return !path.empty() && ensureFileExists(path);
}

void attachFile(const std::string& path, unsigned sizeMegabytes) {
    Logger::getInstance()->addModule("file", new LogFile(path, sizeMegabytes, true));
}

std::string baseName(const std::string& path) {
    // Either separator counts: "logs/old\a.txt" gives "a.txt".
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

} // namespace

unsigned logFileMegabytes(uint32_t configuredSize) {
    constexpr unsigned kLargest = 20;
    constexpr unsigned kDefault = 5;
    // A size out of range is not clamped to the nearest limit: 20 stays 20, but 0 and 21 both give
    // 5.
    return configuredSize >= 1 && configuredSize <= kLargest ? configuredSize : kDefault;
}

LogSetup setUpLogging(const std::vector<std::string>& arguments, bool lowIntegrity, StartupActions& actions) {
    Logger* logger = Logger::getInstance();
    logger->setLevel(storedLevel());
    std::vector<const char*> argv;
    // The pointers borrow the strings of arguments and keep their positions, so that taken can be
    // read by argument index afterwards.
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    LogSetup setup;
    setup.taken = logger->parseOptions(static_cast<int>(argv.size()), argv.data());
    setup.level = logger->getLevel();
    setup.sizeMegabytes = logFileMegabytes(logger->getFileSize());
    setup.fileName = logger->getFileName();
    if (setup.fileName.empty())
        setup.fileName = storedName();
    if (setup.fileName.empty())
        setup.fileName = "%TEMP%/debug.txt";
    // The name is stored before expansion, so a variable such as %TEMP% is resolved anew at each
    // start. Storing it before the write test also means that a move to the temporary folder is
    // not remembered: the next start tries the chosen place again.
    writeRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kLogLevel,
                       setup.level);
    writeRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kLogFile,
                        setup.fileName.c_str(), static_cast<int>(setup.fileName.size()));

    const std::string path = expandedSettingPath(setup.fileName);
    if (writable(path)) {
        attachFile(path, setup.sizeMegabytes);
        setup.filePath = path;
        return setup;
    }
    const std::string folder = expandedSettingPath(lowIntegrity ? "%TEMP%/low" : "%TEMP%");
    const std::string moved = folder + "/" + baseName(path);
    if (!folder.empty() && writable(moved)) {
        attachFile(moved, setup.sizeMegabytes);
        setup.filePath = moved;
        // Logged after the sink is attached, so that the new file can hold the note of the move.
        LOG_INFO("Switched log file from \"%s\" to \"%s\"", path.c_str(), moved.c_str());
        return setup;
    }
    const std::string places = path + "; " + moved;
    actions.messageBox(FormatResourceString(kNoPermissionText, places.c_str()),
                       FormatResourceString(kProductNameText), kMessageBoxOk);
    // filePath is still empty here, which tells the caller that there is no log file.
    return setup;
}
