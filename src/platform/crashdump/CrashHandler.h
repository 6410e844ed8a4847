#pragma once

#include "platform/crashdump/CrashSettings.h"

#include <csignal>

namespace platform::crashdump {

// The process's handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, run on an alternate stack
// (one that the installing thread owns; other threads' crashes run on their own stacks). Its
// filter writes a dump file and tells the user where it is; the filter's 1 ends the process with
// _exit(128 + signal), 0 lets the signal's default action follow.
class CrashHandler {
public:
    static CrashSettings& settings();

    // False when an action could not be installed; a second call changes nothing.
    static bool install();
    // The current local-time offset; the handler cannot ask the C library for it.
    static void refreshUtcOffset();

    // The first entry writes the dump: 1 when it was written, 0 when not. A later entry on the
    // same thread (a crash inside the filter) answers 1 at once; one on another thread waits for
    // the first to end the process, so that its dump is not cut short.
    static int filter(int signal, siginfo_t* info, void* context);
};

} // namespace platform::crashdump
