#pragma once

// Where the image digester learns whose a process is and what it runs: the files of /proc in the
// daemon, a script in tests.

#include "base/system/RunningImage.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zoclientd {

class ProcessImageSource {
public:
    virtual ~ProcessImageSource() = default;
    // The effective user of the process; none when it is gone. Asked on any thread, beside a read.
    virtual std::optional<uid_t> ownerOf(uint32_t processId) = 0;
    // The image the process runs as the viewer may see it, read by the deadline; none when it
    // cannot be read in time or may not be shown.
    virtual std::optional<RunningImage> read(uint32_t processId, uid_t viewer,
                                             std::chrono::steady_clock::time_point deadline) = 0;
    // What read would give, when it needs no file read (the digest of the file the process runs is
    // kept): true with the image set. Bounded and asks no user's file system, so that it may run on
    // the thread that asks; never beside a read.
    virtual bool readKept(uint32_t, uid_t, std::optional<RunningImage>&) { return false; }
};

} // namespace zoclientd
