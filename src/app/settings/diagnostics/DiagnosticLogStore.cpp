/*
 * Keeps the log level, filter mask and log file of three components in per-user registry keys. The
 * getters and setters find their component in a constant table, which also supplies the level and
 * file used when nothing usable is stored. Reading a log file path can write as well: a path that
 * is missing or unusable is replaced in the registry by the default. Level and file changes for
 * component 0 also reach the running Logger.
 */
#include "app/settings/diagnostics/DiagnosticLogStore.h"

#include "base/ezo/ResourceStrings.h"
#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/system/FileUtilities.h"
#include "base/system/RegistryUtilities.h"
#include "base/threads/ScopedLock.h"

#include <cstring>

namespace {

struct Component {
    const char* key;
    int defaultLevel;
    const char* defaultFile;
    unsigned description;
};

// The index is the component number used as the map key and in DiagnosticLogSettings::client, so
// the order of the rows matters. Row 0 is the one whose changes reach the running logger.
constexpr Component kComponents[] = {
    {"Software\\Tarnhollow\\Ambrel", 1, "%TEMP%/debug.txt", 5207},
    {"Software\\Tarnhollow\\ProbexClient", 5, "%TEMP%/probexdebug.txt", 5208},
    {"Software\\Tarnhollow\\PurgexClient", 5, "%TEMP%/purgexdebug.txt", 5209},
};
// Bounds both componentOf and loadComponents, so it must equal the number of rows above.
constexpr int kComponentCount = 3;
constexpr int kLogFileBytes = 261; // 260 characters and the NUL
constexpr uint32_t kAllCategories = 0xFFFFFFFF;

const Component* componentOf(int component) {
    return component >= 0 && component < kComponentCount ? &kComponents[component] : nullptr;
}

// Testing a path has a side effect: the file is made when it is missing.
bool fileCanBeUsed(const std::string& stored) {
    const std::string path = expandedSettingPath(stored);
    return !path.empty() && ensureFileExists(path);
}

} // namespace

int DiagnosticLogStore::getLogLevel(int component) {
    const Component* found = componentOf(component);
    if (found == nullptr)
        return 0;
    DWORD level = 0;
    if (readRegistryDword(platform::HKEY_CURRENT_USER, found->key, "LogLevel", &level) != 0)
        return found->defaultLevel;
    return static_cast<int>(level);
}

void DiagnosticLogStore::setLogLevel(const DiagnosticLogSettings* record) {
    const Component* found = record != nullptr ? componentOf(record->client) : nullptr;
    if (found == nullptr)
        return;
    writeRegistryDword(platform::HKEY_CURRENT_USER, found->key, "LogLevel",
                       static_cast<DWORD>(record->logLevel));
    if (record->client == 0)
        Logger::getInstance()->setLevel(static_cast<unsigned>(record->logLevel));
}

uint32_t DiagnosticLogStore::getLogFilterMask(int component) {
    const Component* found = componentOf(component);
    DWORD mask = 0;
    if (found == nullptr ||
        readRegistryDword(platform::HKEY_CURRENT_USER, found->key, "LogFilterMask", &mask) != 0)
        return kAllCategories;
    return mask;
}

std::string DiagnosticLogStore::getLogFilePath(int component) {
    const Component* found = componentOf(component);
    if (found == nullptr)
        return "";
    char stored[kLogFileBytes] = {};
    // The text is returned as stored, with a variable such as %TEMP% still in it; only the test
    // works on an expanded copy.
    if (readRegistryString(platform::HKEY_CURRENT_USER, found->key, "LogFile", stored, sizeof stored) == 0 &&
        fileCanBeUsed(stored))
        return stored;
    fileCanBeUsed(found->defaultFile); // the page shows a file that exists
    // Storing goes through setLogFile, so for component 0 this fallback also moves the running
    // file sink, although the caller only asked for a path.
    DiagnosticLogSettings record;
    record.client = component;
    record.logFile = found->defaultFile;
    setLogFile(&record);
    return record.logFile;
}

void DiagnosticLogStore::setLogFile(const DiagnosticLogSettings* record) {
    const Component* found = record != nullptr ? componentOf(record->client) : nullptr;
    if (found == nullptr)
        return;
    writeRegistryString(platform::HKEY_CURRENT_USER, found->key, "LogFile", record->logFile.c_str(),
                        static_cast<int>(record->logFile.size()));
    if (record->client != 0)
        return;
    // Under the logger's lock: no line is written while the sink changes files.
    ScopedLock guard(Logger::getMutex());
    // The cast gives null when the "file" module is absent or of another type; then only the
    // registry value changes.
    if (auto* file = dynamic_cast<LogFile*>(Logger::getInstance()->getModule("file")))
        file->setPath(expandedSettingPath(record->logFile));
}

int DiagnosticLogStore::validateLogFile(const char* text) {
    if (text == nullptr || *text == '\0')
        return 5002;
    return fileCanBeUsed(text) ? 0 : 5001;
}

bool DiagnosticLogStore::loadComponents(DiagnosticLogMap& out) {
    out.clear();
    for (int component = 0; component < kComponentCount; ++component) {
        DiagnosticLogSettings& record = out[component];
        record.client = component;
        record.logLevel = getLogLevel(component);
        // May store the default path, so loading the page's data is not a pure read.
        record.logFile = getLogFilePath(component);
        record.logFilterMask = getLogFilterMask(component);
        record.description = FormatResourceString(kComponents[component].description);
        record.changed = false;
    }
    return true;
}

bool DiagnosticLogStore::applyDiagnostics(const DiagnosticLogMap& records, bool /*show*/) {
    // The setters go by record.client and ignore the map key, so the two must agree.
    for (const auto& [component, record] : records) {
        setLogLevel(&record);
        setLogFile(&record);
    }
    return true;
}
