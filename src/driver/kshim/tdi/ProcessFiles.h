#pragma once

// The files one process opened on the transports, as its socket layer holds them: each with a
// handle in the process's own table (an associate names its address object by that handle).
// Opening and closing run in the process's name.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/object/HandleTable.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kshim {

class ProcessFiles {
public:
    explicit ProcessFiles(HANDLE processId);
    // Closes what is still open.
    ~ProcessFiles();
    ProcessFiles(const ProcessFiles&) = delete;
    ProcessFiles& operator=(const ProcessFiles&) = delete;

    const HANDLE processId;

    // A create on the device with the extended attribute (none when empty). None on failure,
    // with *status the create's status.
    FileObject* open(const char* device, const std::vector<uint8_t>& attribute, NTSTATUS* status);
    // Cleanup and close; nothing for a file not open here.
    void close(FileObject* file);
    // 0 for a file not open here.
    HANDLE handleOf(FileObject* file);
    HandleTable& table() { return handles; }

private:
    HandleTable handles;
    std::mutex mutex;
    std::map<FileObject*, HANDLE> opened;
};

} // namespace kshim
