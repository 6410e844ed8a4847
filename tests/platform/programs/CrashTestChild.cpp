// Crashes with the crash handler installed, so that a test can read what it left. Built without
// sanitizers: their shadow memory would make a full dump's core file terabytes large.
// Arguments: <dump folder ending in '/'> <gdb for a full dump, or ""> <"one" or "two">
// "two": while the first crash is being handled, a second thread crashes too.
#include "platform/crashdump/CrashHandler.h"
#include "platform/crashdump/SignalSafeText.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

using platform::crashdump::CrashHandler;
using platform::crashdump::SignalSafeText;

namespace {

std::atomic<bool> secondGo{false};
std::atomic<long> secondId{0};

__attribute__((noinline)) void crashInsideTestChild(volatile int* target) {
    *target = 1;
}

void* secondCrash(void*) {
    secondId = syscall(SYS_gettid);
    while (!secondGo.load()) {
    }
    crashInsideTestChild(nullptr);
    return nullptr;
}

// The system call the thread is blocked in, from /proc (-1 while it runs).
long blockedIn(long thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    FILE* file = std::fopen(path.c_str(), "r");
    long number = -1;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld", &number) != 1)
            number = -1;
        std::fclose(file);
    }
    return number;
}

// Runs on the first entry: lets the second thread crash and waits until it is parked in the
// handler, so the dump below is written while a second crash is pending.
void letTheSecondCrash() {
    secondGo = true;
    for (long spins = 0; spins < 1000000 && blockedIn(secondId.load()) != SYS_pause; ++spins) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    platform::crashdump::CrashSettings& settings = CrashHandler::settings();
    SignalSafeText(settings.folder, sizeof settings.folder).append(argv[1]);
    SignalSafeText(settings.versionPart, sizeof settings.versionPart).append("3.2_Build_355353_64-bit");
    SignalSafeText(settings.gdbPath, sizeof settings.gdbPath).append(argv[2]);
    settings.fullDump = argv[2][0] != '\0';
    if (!CrashHandler::install())
        return 3;
    if (std::strcmp(argv[3], "two") == 0) {
        pthread_t second;
        if (pthread_create(&second, nullptr, secondCrash, nullptr) != 0)
            return 5;
        while (secondId.load() == 0) {
        }
        settings.afterEntry = letTheSecondCrash;
    }
    crashInsideTestChild(nullptr);
    return 4;
}
