// test-label: root
#include "QuillonTestService.h"
#include "fixtures/ChildOutput.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/core/HelperFSM.h"
#include "quillon/core/QuillonSignals.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <filesystem>

namespace {

using States = std::vector<uint32_t>;

class QuillonMainRoot : public QuillonNamespaceTest {};

TEST_F(QuillonMainRoot, TakenClientPortFailsTheStartAndEndsStopped) {
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is bound and listening before the service starts, so the service's own bind to it
    // must fail.
    address.sin_port = htons(11325);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    EXPECT_EQ(quillon_run(quillon_module_table()), -1);
    EXPECT_TRUE(log->contains("CLIENT: COULD NOT BIND SOCKET"));
    EXPECT_TRUE(log->contains("FAILED TO INITIALIZE MODULE"));
    // RUNNING is never reported: the failed module takes the service from START_PENDING straight
    // to STOPPED, and the run returns -1.
    EXPECT_EQ(StateRecord::instance().all(), (States{SERVICE_START_PENDING, SERVICE_STOPPED}));
    EXPECT_EQ(quillon_current_state(), SERVICE_STOPPED);
    close(taken);
}

// This stands in a table as a module's init function. It asks for the stop and returns 0 for
// success, so the start-up goes on to the next module.
int stopNow() {
    quillon_handler(SERVICE_CONTROL_STOP);
    return 0;
}

TEST_F(QuillonMainRoot, StopDuringStartUpStillEndsStopped) {
    // The stop arrives when the event module is up and the state machine is not yet. The counts 3
    // and 2 in the table below must match these arrays.
    static const QuillonModuleInit inits[] = {helper_event_init, stopNow, helper_fsm_init};
    static const QuillonModuleEnd ends[] = {helper_fsm_fini, helper_event_fini};
    const ModuleTable table{inits, 3, ends, 2};
    EXPECT_EQ(quillon_run(table), 0);
    // The stop is kept until the start-up is through: STOP_PENDING comes first, RUNNING is still
    // reported after it, and only then STOPPED.
    EXPECT_EQ(StateRecord::instance().all(),
              (States{SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_RUNNING, SERVICE_STOPPED}));
    EXPECT_TRUE(log->contains("SERVICE STOPPING"));
}

TEST_F(QuillonMainRoot, InterrogationReportsTheStateAgainAndPauseIsNotHandled) {
    ASSERT_TRUE(startService());
    // The states of the start-up are dropped, so the single RUNNING expected below can only come
    // from the interrogation. The pause adds a log line and no state.
    StateRecord::instance().clear();
    quillon_handler(SERVICE_CONTROL_INTERROGATE);
    quillon_handler(SERVICE_CONTROL_PAUSE);
    EXPECT_EQ(StateRecord::instance().all(), (States{SERVICE_RUNNING}));
    EXPECT_TRUE(log->contains("UNHANDLED SERVICE EVENT"));
}

// The child's end functions write their row numbers into this pipe; RUNNING writes 'R'.
int orderPipe = -1;
// One byte per mark keeps the order of the calls as the order of the bytes in the pipe.
void note(char mark) {
    (void)!write(orderPipe, &mark, 1);
}
// The table holds plain functions without arguments, so the mark is a template parameter and each
// mark gives a function of its own.
template <char mark> void endMark() {
    note(mark);
}
void noteRunning(uint32_t state) {
    if (state == SERVICE_RUNNING)
        note('R');
}

TEST_F(QuillonMainRoot, SigtermRunsTheEndFunctionsInTableOrder) {
    static const QuillonModuleInit inits[] = {helper_event_init, helper_fsm_init};
    // The marks stand around the real end functions, so reading "0123" shows that the table ran
    // from front to back and each mark once.
    static const QuillonModuleEnd ends[] = {endMark<'0'>, endMark<'1'>,      helper_fsm_fini,
                                            endMark<'2'>, helper_event_fini, endMark<'3'>};
    ChildOutput output;
    // The service runs in a child, so SIGTERM and its handling stay out of the test process.
    const pid_t child = fork();
    if (child == 0) {
        orderPipe = output.writeEnd();
        quillon_set_status_listener(noteRunning);
        const ModuleTable table{inits, 2, ends, 6};
        // _exit() leaves without running the exit handlers and buffered output that the child
        // inherited from the test program.
        _exit(quillon_run_with_signals([&table] { return quillon_run(table); }) == 0 ? 0 : 1);
    }
    // The pipe reaches its end only when no write end is open, so the parent gives up its copy
    // before it reads.
    output.closeWriteEnd();
    char mark = 0;
    // This read blocks until RUNNING is reported, so the signal below meets a service that is up.
    ASSERT_EQ(read(output.readEnd(), &mark, 1), 1);
    EXPECT_EQ(mark, 'R');
    kill(child, SIGTERM);
    EXPECT_EQ(output.readAll(), "0123");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The quillon program, built beside the tests.
std::string quillonProgram() {
    // Two levels up from the test program is the build folder: /b/tests/t leads to
    // /b/src/quillon/quillon.
    const std::filesystem::path self = platform::executablePath(platform::currentProcessId());
    return (self.parent_path().parent_path() / "src" / "quillon" / "quillon").string();
}

TEST_F(QuillonMainRoot, ProgramTellsTheServiceManagerItIsReadyAndStopsOnSigterm) {
    // The "@" is how NOTIFY_SOCKET writes an abstract socket name, and the process id keeps test
    // programs that run side by side apart.
    const std::string name = "@quillon-notify-" + std::to_string(getpid());
    const int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays 0, which marks the name as abstract, and the copy skips the
    // "@" in its place. Such a name has no terminator, so the length given to bind() must be
    // exact: "@quillon-notify-42" counts 18 bytes after the offset of sun_path.
    std::memcpy(address.sun_path + 1, name.c_str() + 1, name.size() - 1);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    const timeval limit{60, 0};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string program = quillonProgram();
    const std::string notify = "NOTIFY_SOCKET=" + name;
    const std::string root = std::string("AMBREL_ROOT=") + std::getenv("AMBREL_ROOT");
    const std::string emptyFile = std::string(std::getenv("AMBREL_ROOT")) + "/empty";
    // The file only has to exist: a bind mount over /dev/log needs something that is not a folder
    // as its source.
    close(open(emptyFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    const pid_t child = fork();
    if (child == 0) {
        // The service's events must not reach the machine's log: /dev/log is covered in a mount
        // namespace of the child's own.
        if (access("/dev/log", F_OK) == 0 &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(emptyFile.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0))
            _exit(126);
        // The program sees these three variables and nothing else of the test's environment.
        const char* const environment[] = {notify.c_str(), root.c_str(), "PATH=/usr/bin:/bin", nullptr};
        const char* const arguments[] = {program.c_str(), nullptr};
        execve(program.c_str(), const_cast<char* const*>(arguments), const_cast<char* const*>(environment));
        // Reached only when execve() failed. 127 here and 126 above tell a program that did not
        // start from a log that could not be covered.
        _exit(127);
    }
    // Status lines may come first; readiness is the datagram that starts with "READY=1".
    char text[256] = {};
    std::string ready;
    // rfind() with position 0 tests the beginning of the text only. At most three datagrams are
    // read, and a time-out ends the loop early.
    for (int datagram = 0; datagram < 3 && ready.rfind("READY=1\n", 0) != 0; ++datagram) {
        const ssize_t got = recv(receiver, text, sizeof text - 1, 0);
        if (got <= 0)
            break;
        ready.assign(text, static_cast<size_t>(got));
    }
    EXPECT_EQ(ready.substr(0, 8), "READY=1\n");
    kill(child, SIGTERM);
    std::string stopping;
    // Unlike the readiness, the stop notice may stand anywhere in its datagram, and other notices
    // may come before it.
    for (int datagram = 0; datagram < 3 && stopping.find("STOPPING=1") == std::string::npos; ++datagram) {
        const ssize_t got = recv(receiver, text, sizeof text - 1, 0);
        if (got <= 0)
            break;
        stopping.assign(text, static_cast<size_t>(got));
    }
    EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(receiver);
}

} // namespace
