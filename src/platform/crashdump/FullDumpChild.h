#pragma once

namespace platform::crashdump {

// A full-memory dump: a child runs `gdb -batch -p <this process> -ex "gcore <path>"` while the
// crashing thread waits for it. Everything it does is async-signal-safe; the child may attach
// because this process names it its tracer (PR_SET_PTRACER) before letting it start gdb.
class FullDumpChild {
public:
    // gdb is ended by an alarm after this long, so a hanging attach cannot hold the crash forever.
    static constexpr unsigned kTimeLimitSeconds = 300;

    // True when gdb ended with status 0 and the file at path (open as fd) holds data.
    static bool run(const char* gdb, const char* path, int fd);
};

} // namespace platform::crashdump
