// test-label: root
#include "fixtures/privileged/QuillonProgram.h"
#include "fixtures/process/ChildOutput.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/core/HelperFSM.h"
#include "quillon/core/QuillonSignals.h"
#include "quillon/support/QuillonTestService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/wait.h>

namespace {

using States = std::vector<uint32_t>;

// Takes the service from start to stop and checks the states it reports, the order of its end
// functions and its exit status. Some tests call quillon_run and quillon_handler in this process
// and compare the full list kept by StateRecord. The SIGTERM tests use a separate process, a
// forked child or the built program, and wait until it reports that it is running or ready before
// they send the signal.
class QuillonMainRoot : public QuillonNamespaceTest {};

TEST_F(QuillonMainRoot, TakenClientPortFailsTheStartAndEndsStopped) {
    // A listener already on the client port makes the service's own bind fail.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(11325);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    EXPECT_EQ(quillon_run(quillon_module_table()), -1);
    EXPECT_TRUE(log->contains("CLIENT: COULD NOT BIND SOCKET"));
    EXPECT_TRUE(log->contains("FAILED TO INITIALIZE MODULE"));
    // RUNNING is missing: a failed start goes straight from pending to stopped.
    EXPECT_EQ(StateRecord::instance().all(), (States{SERVICE_START_PENDING, SERVICE_STOPPED}));
    EXPECT_EQ(quillon_current_state(), SERVICE_STOPPED);
    close(taken);
}

// Stands in the table as an init function, so the stop arrives halfway through the start.
// Returning 0 reports success and lets the start go on.
int stopNow() {
    quillon_handler(SERVICE_CONTROL_STOP);
    return 0;
}

TEST_F(QuillonMainRoot, StopDuringStartUpStillEndsStopped) {
    static const QuillonModuleInit inits[] = {helper_event_init, stopNow, helper_fsm_init};
    // The end functions undo the two real inits in reverse order; stopNow has nothing to undo.
    static const QuillonModuleEnd ends[] = {helper_fsm_fini, helper_event_fini};
    const ModuleTable table{inits, 3, ends, 2};
    EXPECT_EQ(quillon_run(table), 0);
    // The stop is noted at once, yet the start still completes and reports RUNNING before the
    // service ends stopped.
    EXPECT_EQ(StateRecord::instance().all(),
              (States{SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_RUNNING, SERVICE_STOPPED}));
    EXPECT_TRUE(log->contains("SERVICE STOPPING"));
}

TEST_F(QuillonMainRoot, InterrogationReportsTheStateAgainAndPauseIsNotHandled) {
    ASSERT_TRUE(startService());
    // Drops the states of the start, so the list below holds only what the two controls cause: one
    // RUNNING for the interrogation and nothing for the pause.
    StateRecord::instance().clear();
    quillon_handler(SERVICE_CONTROL_INTERROGATE);
    quillon_handler(SERVICE_CONTROL_PAUSE);
    EXPECT_EQ(StateRecord::instance().all(), (States{SERVICE_RUNNING}));
    EXPECT_TRUE(log->contains("UNHANDLED SERVICE EVENT"));
}

// The child's end functions write their row numbers into this pipe; RUNNING writes 'R'.
int orderPipe = -1;
// Writes without buffering, so marks reach the parent in order and are not lost when the child
// leaves through _exit.
void note(char mark) {
    (void)!write(orderPipe, &mark, 1);
}
// The table takes functions without arguments, so the mark is a template argument and each mark
// gives a function of its own.
template <char mark> void endMark() {
    note(mark);
}
void noteRunning(uint32_t state) {
    if (state == SERVICE_RUNNING)
        note('R');
}

TEST_F(QuillonMainRoot, SigtermRunsTheEndFunctionsInTableOrder) {
    static const QuillonModuleInit inits[] = {helper_event_init, helper_fsm_init};
    // The marks stand before, between and after the real end functions, so a missing digit shows
    // where the sequence broke off.
    static const QuillonModuleEnd ends[] = {endMark<'0'>, endMark<'1'>,      helper_fsm_fini,
                                            endMark<'2'>, helper_event_fini, endMark<'3'>};
    ChildOutput output;
    const pid_t child = fork();
    if (child == 0) {
        orderPipe = output.writeEnd();
        quillon_set_status_listener(noteRunning);
        const ModuleTable table{inits, 2, ends, 6};
        _exit(quillon_run_with_signals([&table] { return quillon_run(table); }) == 0 ? 0 : 1);
    }
    // The parent's copy must be closed, or readAll would never see the end of the pipe.
    output.closeWriteEnd();
    char mark = 0;
    // Blocks until the child is running, so SIGTERM cannot arrive during its start.
    ASSERT_EQ(read(output.readEnd(), &mark, 1), 1);
    EXPECT_EQ(mark, 'R');
    kill(child, SIGTERM);
    // The 'R' has been read already, which leaves only the digits.
    EXPECT_EQ(output.readAll(), "0123");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(QuillonMainRoot, ProgramTellsTheServiceManagerItIsReadyAndStopsOnSigterm) {
    QuillonProgram program;
    ASSERT_TRUE(program.start());
    // Status lines may come first.
    EXPECT_TRUE(program.waitForNotice("READY=1"));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForNotice("STOPPING=1"));
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
