#pragma once

#include "base/log/LogModule.h"

#include <string>

namespace platform {
class EventLog;
}

// The event-log sink. Its source is registered under the event log's key of HKEY_LOCAL_MACHINE
// when missing (which needs a writable machine hive: root here), and events go to the system log
// with the source name as identity (see platform::EventLog for the severities). Of the logger's
// lines, ERROR and WARNING ones are reported as events of type 1 and 2 with id 0; lower levels are
// left to the other sinks so the system log is not flooded.
class LogEventViewer : public LogModule {
public:
    LogEventViewer(const std::string& logName, const std::string& sourceName, const std::string& messageFile);
    ~LogEventViewer() override;
    LogEventViewer(const LogEventViewer&) = delete;
    LogEventViewer& operator=(const LogEventViewer&) = delete;

    void write(const std::string& line, unsigned level) override;
    // One event with category 0 and no user or data; null strings are skipped. False when it could
    // not be handed to the system log.
    virtual bool report(int type, unsigned eventId, int stringCount = 0,
                        const char* const* strings = nullptr);

    bool isSourceRegistered() const;
    bool registerSource() const;

private:
    std::string keyPath() const;

    platform::EventLog* eventSource = nullptr;
    std::string logName;
    std::string sourceName;
    std::string messageFile;
};
