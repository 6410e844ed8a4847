#pragma once

#include "sysint/driver/ProcessInfoSource.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>

// Remembers what a process runs for 30 seconds, since every connection of a program is decided by
// it and a digest reads the whole file. Not locked: its owner's lock guards it.
class ProcessCache : public ProcessInfoSource {
public:
    using PathOf = std::function<std::string(uint32_t processId)>;
    using DigestOf = std::function<std::string(const std::string& path)>;

    static constexpr int64_t kLifetimeSeconds = 30;

    // By default the process's executable from the system and its MD5; the time from platform::Clock.
    ProcessCache(PathOf pathOf = {}, DigestOf digestOf = {});

    void getProcessInfo(uint32_t processId, std::string& path, std::string& md5) override;

private:
    struct Entry {
        uint32_t processId = 0;
        std::string path;
        std::string md5;
        int64_t expiry = 0; // wall-clock seconds
    };

    PathOf pathOf;
    DigestOf digestOf;
    std::list<Entry> entries;
    std::list<Entry> pool; // expired entries, reused so a busy machine does not allocate per process
};
