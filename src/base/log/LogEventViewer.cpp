/*
 * Passes error and warning lines of the logger to the system event log. Construction looks for the
 * source's registry key, writes it when absent and then makes the event source, whatever the
 * registration gave. From then on write filters by level and wraps the line as a single string for
 * report, which callers may also use directly with their own type, id and strings.
 */
#include "base/log/LogEventViewer.h"

#include "platform/registry/Registry.h"
#include "platform/services/EventLog.h"

#include <cstdio>
#include <vector>

LogEventViewer::LogEventViewer(const std::string& logName, const std::string& sourceName,
                               const std::string& messageFile)
    : logName(logName), sourceName(sourceName), messageFile(messageFile) {
    if (!isSourceRegistered())
        registerSource();
    eventSource = new platform::EventLog(sourceName);
}

LogEventViewer::~LogEventViewer() {
    delete eventSource;
}

std::string LogEventViewer::keyPath() const {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + logName + "\\" + sourceName;
}

// The test opens the key for reading and closes it at once, so it needs no write access.
bool LogEventViewer::isSourceRegistered() const {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, keyPath().c_str(), platform::KEY_READ, &key) != 0)
        return false;
    platform::regCloseKey(key);
    return true;
}

bool LogEventViewer::registerSource() const {
    const std::string path = keyPath();
    platform::HKEY key = nullptr;
    // A path the system's 260-character buffer would have cut is refused rather than cut.
    if (path.size() >= 260 || platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, path.c_str(), &key) != 0) {
        std::fputs("Could not create the registry key.\n", stdout);
        std::fflush(stdout);
        return false;
    }
    int status = platform::regSetStringValue(key, "EventMessageFile", messageFile, platform::REG_EXPAND_SZ);
    // The first failure ends the chain of writes and its status survives to the return; the key is
    // closed either way.
    if (status == 0)
        status = platform::regSetDwordValue(key, "TypesSupported", 7);
    if (status == 0)
        status =
            platform::regSetStringValue(key, "CategoryMessageFile", messageFile, platform::REG_EXPAND_SZ);
    if (status == 0)
        status = platform::regSetDwordValue(key, "CategoryCount", 1);
    platform::regCloseKey(key);
    return status == 0;
}

void LogEventViewer::write(const std::string& line, unsigned level) {
    if (level != 1 && level != 2)
        return;
    const char* text = line.c_str();
    report(static_cast<int>(level), 0, 1, &text);
}

bool LogEventViewer::report(int type, unsigned eventId, int stringCount, const char* const* strings) {
    if (eventSource == nullptr)
        return false;
    std::vector<std::string> texts;
    // A null array counts as no strings whatever stringCount says, and skipped null entries move
    // later ones up.
    for (int i = 0; strings != nullptr && i < stringCount; ++i) {
        if (strings[i] != nullptr)
            texts.emplace_back(strings[i]);
    }
    return eventSource->report(type, eventId, texts);
}
