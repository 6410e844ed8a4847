// test-label: unit
// The run of a program through pkexec: pkexec is our child until it ends, so that it still sees its
// caller, and its exit status says whether the program ran.
#include "platform/process/ElevatedRun.h"

#include "fixtures/process/ScopedVariable.h"
#include "fixtures/process/StandInPkexec.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What pkexec is told to answer, and what the run then comes to.
struct AnswerRow {
    StandInPkexec::Answer answer;
    platform::ElevatedOutcome outcome;
    int exitCode;
};

TEST(ElevatedRun, PkexecsAnswerIsTheOutcome) {
    const std::string root = std::getenv("AMBREL_ROOT");
    const std::string out = root + "/folder of the run";
    const std::vector<std::string> arguments = {"-c", "pwd >\"$0\"; exit 3", out};
    const std::string call = "/bin/sh\n-c\npwd >\"$0\"; exit 3\n" + out + "\n--\n";
    using Answer = StandInPkexec::Answer;
    const AnswerRow table[] = {
        {Answer::Run, platform::ElevatedOutcome::Ran, 3},
        {Answer::Grant, platform::ElevatedOutcome::Ran, 0},
        {Answer::Dismiss, platform::ElevatedOutcome::Dismissed, -1},
        {Answer::Refuse, platform::ElevatedOutcome::Refused, -1},
    };
    StandInPkexec pkexec(root + "/bin");
    std::string calls;
    for (const auto& row : table) {
        pkexec.answer(row.answer);
        const platform::ElevatedRun run = platform::runElevated("/bin/sh", arguments, "/");
        EXPECT_EQ(run.outcome, row.outcome) << static_cast<int>(row.answer);
        EXPECT_EQ(run.exitCode, row.exitCode) << static_cast<int>(row.answer);
        calls += call;
    }
    EXPECT_EQ(pkexec.calls(), calls);
    EXPECT_EQ(pkexec.refusals(), "");
    std::ostringstream folder;
    folder << std::ifstream(out).rdbuf();
    EXPECT_EQ(folder.str(), "/\n");
}

// A program that ends only after its caller let go (an update waiting for the program it replaces)
// is seen running while the caller still waits; it stays the caller's child. A prompt that was not
// granted still fails, and a pkexec that ends without running the program ends the wait too. The
// caller looks at pkexec's name while the user is at the prompt: a pkexec that answers only after
// several looks is not taken for the program.
class ElevatedRunUntilRunning : public testing::Test {
protected:
    void SetUp() override {
        root = std::getenv("AMBREL_ROOT");
        gate = root + "/gate";
        ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
        program = root + "/waits for its caller";
        std::ofstream(program) << "#!/bin/sh\nread go <\"$1\"\nexit 5\n";
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }

    // Each answer of the table, given after promptMs; failures are the test's.
    void runTable(StandInPkexec& pkexec, int promptMs) {
        using Answer = StandInPkexec::Answer;
        const AnswerRow table[] = {
            {Answer::Dismiss, platform::ElevatedOutcome::Dismissed, -1},
            {Answer::Refuse, platform::ElevatedOutcome::Refused, -1},
            {Answer::Grant, platform::ElevatedOutcome::Ran, 0},
            {Answer::Run, platform::ElevatedOutcome::Running, -1},
        };
        pkexec.answerAfter(promptMs);
        for (const auto& row : table) {
            SCOPED_TRACE(std::to_string(static_cast<int>(row.answer)) + " after " + std::to_string(promptMs));
            pkexec.answer(row.answer);
            const platform::ElevatedRun run =
                platform::runElevated(program, {gate}, "", platform::ElevatedWait::Running);
            EXPECT_EQ(run.outcome, row.outcome);
            EXPECT_EQ(run.exitCode, row.exitCode);
            // A pkexec taken for the program (it never ran) has nothing to let go.
            if (run.outcome != platform::ElevatedOutcome::Running || row.outcome != run.outcome)
                continue;
            const int opened = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(opened, 0);
            EXPECT_EQ(write(opened, "go\n", 3), 3);
            close(opened);
            // Collected without a pidfd, which the test below has none of.
            int status = -1;
            EXPECT_EQ(waitpid(run.pid, &status, 0), run.pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
        }
        EXPECT_EQ(pkexec.refusals(), "");
    }

    std::string root;
    std::string gate;
    std::string program;
};

TEST_F(ElevatedRunUntilRunning, TheWaitEndsBeforeTheProgramWhateverThePromptTakes) {
    StandInPkexec pkexec(root + "/bin");
    for (const int promptMs : {0, 300})
        runTable(pkexec, promptMs);
}

// Where the kernel gives no pidfd (older kernels, or no descriptor left), the run is still waited
// for, to its end or until the program runs, and never reported as not started. The table runs in a
// child whose pidfd_open always fails; its exit status says how many rows failed.
TEST_F(ElevatedRunUntilRunning, WithoutAPidfdTheChildIsStillWaitedFor) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filters{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filters) != 0)
            _exit(100);
        if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS)
            _exit(101);
        // The stand-in takes the child for its caller.
        StandInPkexec pkexec(root + "/bin");
        runTable(pkexec, 0);
        runTable(pkexec, 300);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    ASSERT_TRUE(platform::waitForProcess(child, -1, &status));
    EXPECT_EQ(status, 0) << "100/101: no filter; 1: a row of the table failed (its lines are above)";
}

TEST(ElevatedRun, WithoutPkexecNobodyIsAsked) {
    const std::string empty = std::string(std::getenv("AMBREL_ROOT")) + "/empty";
    std::filesystem::create_directories(empty);
    ScopedVariable path("PATH", empty.c_str());
    const platform::ElevatedRun run = platform::runElevated("/bin/true", {}, "");
    EXPECT_EQ(run.outcome, platform::ElevatedOutcome::NoHelper);
}

} // namespace
