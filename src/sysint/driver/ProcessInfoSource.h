#pragma once

#include <cstdint>
#include <string>

// Who runs a connection: the executable of a process and its MD5 (lower-case hexadecimal); both
// empty when the process cannot be read.
class ProcessInfoSource {
public:
    virtual ~ProcessInfoSource() = default;
    virtual void getProcessInfo(uint32_t processId, std::string& path, std::string& md5) = 0;
};
