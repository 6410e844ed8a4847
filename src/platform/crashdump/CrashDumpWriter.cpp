/*
 * Writes a crash report as text to an open descriptor. write builds the head, then runs the
 * register, return address and memory map steps in that order, stopping at the first failed write.
 * Lines are put together in small buffers on the stack. prepare has to run in normal code before a
 * signal handler relies on write.
 */
#include "platform/crashdump/CrashDumpWriter.h"

#include "platform/crashdump/SignalSafeText.h"
#include "platform/files/WriteAll.h"

#include <cerrno>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform::crashdump {
namespace {

bool writeText(int fd, const SignalSafeText& text) {
    return platform::writeAll(fd, text.c_str(), text.size());
}

bool writeRegisters(int fd, const void* context) {
    char buffer[128];
    SignalSafeText line(buffer, sizeof buffer);
#if defined(__x86_64__)
    // The order is that of gregs in ucontext_t, since one index serves both; a moved name would
    // label the wrong register.
    static const char* const names[NGREG] = {"r8",  "r9",  "r10",    "r11", "r12",    "r13",     "r14", "r15",
                                             "rdi", "rsi", "rbp",    "rbx", "rdx",    "rax",     "rcx", "rsp",
                                             "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    // A missing context is no failure: the report goes on without registers.
    if (context == nullptr)
        return true;
    const auto* user = static_cast<const ucontext_t*>(context);
    for (int i = 0; i < NGREG; ++i) {
        line.clear();
        line.append("register ").append(names[i]).append(": ");
        line.appendHex(static_cast<uint64_t>(user->uc_mcontext.gregs[i])).append('\n');
        if (!writeText(fd, line))
            return false;
    }
    return true;
#else
    (void)context;
    line.append("registers: not recorded on this architecture\n");
    return writeText(fd, line);
#endif
}

// Walks the stack it runs on, so the handler's own frames come first and count towards the 64; the
// outermost frames of a deeper stack are left out.
bool writeReturnAddresses(int fd) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    char buffer[64];
    SignalSafeText line(buffer, sizeof buffer);
    for (int i = 0; i < count; ++i) {
        line.clear();
        line.append("return address: ").appendHex(reinterpret_cast<uintptr_t>(frames[i])).append('\n');
        if (!writeText(fd, line))
            return false;
    }
    return true;
}

bool copyMaps(int fd) {
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    // An unreadable map costs only this section. The 17 is the length of the text and must change
    // with it.
    if (maps < 0)
        return platform::writeAll(fd, "maps: unreadable\n", 17);
    bool good = platform::writeAll(fd, "maps:\n", 6);
    char buffer[4096];
    while (good) {
        const ssize_t got = read(maps, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and a read error both end the copy; the result tells only whether the writes
        // to fd succeeded.
        if (got <= 0)
            break;
        good = platform::writeAll(fd, buffer, static_cast<size_t>(got));
    }
    close(maps);
    return good;
}

} // namespace

// The frame itself is thrown away. Loading the unwinder can allocate memory, which a handler must
// not do.
void CrashDumpWriter::prepare() {
    void* frame[1];
    backtrace(frame, 1);
}

const char* CrashDumpWriter::signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "other";
    }
}

bool CrashDumpWriter::write(int fd, int signal, const siginfo_t* info, const void* context) {
    char buffer[256];
    SignalSafeText head(buffer, sizeof buffer);
    head.append(kHeader);
    head.append("signal: ")
        .appendDecimal(static_cast<unsigned>(signal))
        .append(' ')
        .append(signalName(signal));
    // Signed, because a signal sent by a call such as raise carries a negative code. Without info
    // the code and the address are both written as 0.
    head.append("\ncode: ").appendSigned(info != nullptr ? info->si_code : 0);
    head.append("\nfault address: ")
        .appendHex(info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    head.append("\nprocess: ").appendDecimal(static_cast<uint64_t>(getpid()));
    head.append("\nthread: ").appendDecimal(static_cast<uint64_t>(syscall(SYS_gettid))).append('\n');
    return writeText(fd, head) && writeRegisters(fd, context) && writeReturnAddresses(fd) && copyMaps(fd);
}

} // namespace platform::crashdump
