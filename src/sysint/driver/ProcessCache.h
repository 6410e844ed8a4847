#pragma once

#include "sysint/driver/ProcessInfoSource.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>

// Remembers what a process runs for 30 seconds, since every connection of a program is decided by
// it and a digest reads the whole file. A process is known by its pid and start time, so a later
// process given the same pid is read afresh. Not locked: its owner's lock guards it.
class ProcessCache : public ProcessInfoSource {
public:
    // 0 when the process has ended or cannot be read.
    using StartTimeOf = std::function<uint64_t(uint32_t processId)>;
    // "" when the process cannot be read or its file is no longer the one it runs.
    using PathOf = std::function<std::string(uint32_t processId)>;
    // The MD5 of the image the process runs, whatever now lies at its path.
    using DigestOf = std::function<std::string(uint32_t processId)>;

    static constexpr int64_t kLifetimeSeconds = 30;

    // By default all three from /proc (base/system/RunningImage.h); the time from platform::Clock.
    ProcessCache(StartTimeOf startTimeOf = {}, PathOf pathOf = {}, DigestOf digestOf = {});

    void getProcessInfo(uint32_t processId, std::string& path, std::string& md5) override;
    // Kept as if read here, while that very process runs: the driver daemon reads, as root, the
    // programs of other users, which this process may not look into.
    void learnProcessInfo(uint32_t processId, uint64_t startTime, const std::string& path,
                          const std::string& md5) override;
    // Kept, for that very process, as one that gives nothing: a program the daemon did not read
    // (too large, or another user's) is not read on the thread that decides for every connection.
    void learnProcessUnreadable(uint32_t processId) override;

private:
    struct Entry {
        uint32_t processId = 0;
        uint64_t startTime = 0;
        std::string path;
        std::string md5;
        int64_t expiry = 0; // wall-clock seconds
    };

    void remember(Entry entry);
    void forget(uint32_t processId, uint64_t startTime);

    StartTimeOf startTimeOf;
    PathOf pathOf;
    DigestOf digestOf;
    std::list<Entry> entries;
    std::list<Entry> pool; // expired entries, reused so a busy machine does not allocate per process
};
