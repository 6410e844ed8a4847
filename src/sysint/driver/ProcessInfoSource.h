#pragma once

#include <cstdint>
#include <string>

// Who runs a connection: the executable of a process and its MD5 (lower-case hexadecimal); both
// empty when the process cannot be read.
class ProcessInfoSource {
public:
    virtual ~ProcessInfoSource() = default;
    virtual void getProcessInfo(uint32_t processId, std::string& path, std::string& md5) = 0;
    // What the driver read of the process (started at startTime) for the look-ups that follow;
    // a source that reads nothing itself has nothing to keep.
    virtual void learnProcessInfo(uint32_t /*processId*/, uint64_t /*startTime*/, const std::string& /*path*/,
                                  const std::string& /*md5*/) {}
    // The driver could not read the process, or may not show it here: it is not read here either.
    virtual void learnProcessUnreadable(uint32_t /*processId*/) {}
};
