// Crashes with the crash handler set for full dumps, so that a test can read the core file gdb
// takes. Built without sanitizers: their shadow memory would make the core terabytes large.
// Arguments: <dump folder ending in '/'> <gdb>
#include "platform/crashdump/CrashHandler.h"
#include "platform/crashdump/SignalSafeText.h"

using platform::crashdump::CrashHandler;
using platform::crashdump::SignalSafeText;

__attribute__((noinline)) void crashInsideFullDumpChild(volatile int* target) {
    *target = 1;
}

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    platform::crashdump::CrashSettings& settings = CrashHandler::settings();
    SignalSafeText(settings.folder, sizeof settings.folder).append(argv[1]);
    SignalSafeText(settings.versionPart, sizeof settings.versionPart).append("3.2_Build_355353_64-bit");
    SignalSafeText(settings.gdbPath, sizeof settings.gdbPath).append(argv[2]);
    settings.fullDump = true;
    if (!CrashHandler::install())
        return 3;
    crashInsideFullDumpChild(nullptr);
    return 4;
}
