#pragma once

#include <csignal>

namespace platform::crashdump {

// Writes the program's own dump format, a text of "name: value" lines, to an open file with
// async-signal-safe calls only: the signal and its code, the fault address, the process and
// thread, the registers of the interrupted context, the return addresses of the crashing thread
// and a copy of /proc/self/maps, which places those addresses in the loaded files.
class CrashDumpWriter {
public:
    static constexpr const char* kHeader = "Ambrel crash dump 1\n";

    // Loads the unwinder, which the first stack walk would otherwise do in the handler.
    static void prepare();
    // False when a write failed.
    static bool write(int fd, int signal, const siginfo_t* info, const void* context);
    static const char* signalName(int signal);
};

} // namespace platform::crashdump
