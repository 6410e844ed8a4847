/*
 * Turns a fatal signal into a dump file, log lines and a message on standard error. install
 * prepares the alternate stack and points the signals at onSignal, which calls filter; filter
 * finds a free file name, has writeDump fill the file and reports through tell. The settings and
 * buffers are static and used without locks, which works because firstThread lets a single thread
 * through. The settings must be filled in before a crash, and refreshUtcOffset run again if the
 * local offset changes.
 */
#include "platform/crashdump/CrashHandler.h"

#include "platform/crashdump/CivilTime.h"
#include "platform/crashdump/CrashDumpWriter.h"
#include "platform/crashdump/DumpFileName.h"
#include "platform/crashdump/FullDumpChild.h"
#include "platform/crashdump/SignalSafeText.h"
#include "platform/files/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::crashdump {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Names tried for the dumps of one second before the crash is told that none could be made.
constexpr unsigned kMostDumpsASecond = 100;

CrashSettings crashSettings;
// Kernel id of the thread that entered filter first, 0 before any crash. It is not reset, so a
// process makes one attempt at a dump.
std::atomic<long> firstThread{0};
char dumpPath[CrashSettings::kPathSize];
char lineBuffer[CrashSettings::kPathSize + 3 * CrashSettings::kTextSize];

long currentThread() {
    return syscall(SYS_gettid);
}

// One line in the form of the logger's file sink at level 0: "<local time>Z : <text>".
void logLine(const char* first, const char* second, const char* third) {
    if (crashSettings.logPath[0] == '\0')
        return;
    // Without O_CREAT a log that does not exist yet is not made here, and the line is dropped.
    const int fd = open(crashSettings.logPath, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const CivilTime time = CivilTime::fromSeconds(now.tv_sec + crashSettings.utcOffsetSeconds.load());
    SignalSafeText line(lineBuffer, sizeof lineBuffer);
    line.appendPadded(static_cast<uint64_t>(time.year), 4)
        .append('-')
        .appendPadded(time.month, 2)
        .append('-');
    line.appendPadded(time.day, 2).append('T').appendPadded(time.hour, 2).append(':');
    line.appendPadded(time.minute, 2).append(':').appendPadded(time.second, 2).append("Z : ");
    line.append(first).append(second).append(third).append('\n');
    platform::writeAll(fd, line.c_str(), line.size());
    close(fd);
}

// What a message box would show: the title and the text on standard error, and the same text in
// the log.
void tell(const char* first, const char* second, const char* third) {
    // Static, so that its 4096 + 3 * 1024 = 7168 bytes take no room on the signal stack. It is
    // separate from lineBuffer, which logLine fills.
    static char message[sizeof lineBuffer];
    SignalSafeText text(message, sizeof message);
    text.append(crashSettings.title).append('\n').append(first).append(second).append(third).append('\n');
    platform::writeAll(STDERR_FILENO, text.c_str(), text.size());
    logLine(crashSettings.title, ": ", "");
    logLine(first, second, third);
}

bool writeDump(int fd, int signal, siginfo_t* info, void* context) {
    if (crashSettings.fullDump.load() && FullDumpChild::run(crashSettings.gdbPath, dumpPath, fd))
        return true;
    if (crashSettings.fullDump.load())
        logLine("--- full dump failed, writing a normal one to: ", dumpPath, " ---");
    // A failed full dump may have left bytes in the file and moved the offset, so the file is
    // emptied and rewound before the text dump.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return false;
    return CrashDumpWriter::write(fd, signal, info, context);
}

void onSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // _exit runs no exit handlers and flushes no streams, which could hang or fault after a crash.
    // SIGSEGV, 11 on Linux, ends with status 139.
    if (CrashHandler::filter(signal, info, context) == 1)
        _exit(128 + signal);
    struct sigaction fallback {};
    // The default action must be back before raise, or the signal would enter this handler again.
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    errno = savedErrno;
}

bool installAlternateStack() {
    const long page = sysconf(_SC_PAGESIZE);
    // At least 256 KiB: a system value of 8192 would give only 32768, so the floor applies.
    const size_t size = std::max<size_t>(256 * 1024, static_cast<size_t>(sysconf(_SC_SIGSTKSZ)) * 4);
    void* memory = mmap(nullptr, size + static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    mprotect(memory, static_cast<size_t>(page), PROT_NONE); // a guard below the stack
    stack_t stack{};
    // Stacks grow downwards, so the guard page lies at the low end and an overflow faults there
    // instead of overwriting other memory. The mapping is kept for the life of the process.
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = size;
    return sigaltstack(&stack, nullptr) == 0;
}

} // namespace

CrashSettings& CrashHandler::settings() {
    return crashSettings;
}

void CrashHandler::refreshUtcOffset() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) != nullptr)
        crashSettings.utcOffsetSeconds = local.tm_gmtoff;
}

bool CrashHandler::install() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return true;
    refreshUtcOffset();
    CrashDumpWriter::prepare();
    // If this fails the handlers are still installed, without SA_ONSTACK, and run on the crashing
    // thread's ordinary stack.
    const bool stack = installAlternateStack();
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER lets a crash inside the filter reach it again instead of killing the process.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | (stack ? SA_ONSTACK : 0);
    bool all = true;
    // sigaction stands before "&& all", so one refused signal does not keep the others from being
    // installed.
    for (const int signal : kSignals)
        all = sigaction(signal, &action, nullptr) == 0 && all;
    return all;
}

int CrashHandler::filter(int signal, siginfo_t* info, void* context) {
    const long self = currentThread();
    long expected = 0;
    // When the exchange fails, expected receives the id of the thread that holds the entry, which
    // tells a nested crash from one on another thread.
    if (!firstThread.compare_exchange_strong(expected, self)) {
        if (expected == self)
            return 1;
        for (;;)
            pause();
    }
    if (crashSettings.afterEntry != nullptr)
        crashSettings.afterEntry();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const CivilTime time = CivilTime::fromSeconds(now.tv_sec + crashSettings.utcOffsetSeconds.load());
    // Another crash of the same second (another copy of the program), or anything already at the
    // name, gets a name beside it rather than costing this dump.
    int fd = -1;
    // Only EEXIST moves on to the next copy number, up to 99. Another error, such as a missing
    // folder, would meet every name alike and ends the search.
    for (unsigned copy = 0; copy < kMostDumpsASecond && fd < 0; ++copy) {
        SignalSafeText path(dumpPath, sizeof dumpPath);
        appendDumpFileName(path, crashSettings.folder, crashSettings.versionPart, time, copy);
        // A path that fills the buffer may have been cut short, so it is not opened.
        if (path.full())
            break;
        fd = open(dumpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        logLine("--- CRASHED, failed to generated dmp file: ", dumpPath, " ---");
        tell(crashSettings.createFailedText, "", "");
        return 0;
    }
    // Logged before the dump is written, so the log names the file even if the writing itself
    // crashes.
    logLine("--- CRASHED, generated dmp file: ", dumpPath, " ---");
    const bool written = writeDump(fd, signal, info, context);
    close(fd);
    // The incomplete file stays on disk; 0 makes onSignal hand the signal to its default action.
    if (!written) {
        tell(crashSettings.writeFailedText, "", "");
        return 0;
    }
    tell(crashSettings.writtenBefore, dumpPath, crashSettings.writtenAfter);
    return 1;
}

} // namespace platform::crashdump
