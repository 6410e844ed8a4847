/*
 * Starts small real programs such as cat, sh and echo and checks how the platform code lists,
 * launches and waits for processes. The usual path is start(), which connects the child's output
 * to a pipe, then reading that pipe, then exitCodeOf(), which collects the child. Where a child
 * has to stay alive, it is a cat whose input pipe the test keeps open until closeWriteEnd().
 */
#include "platform/process/Process.h"

#include "fixtures/process/ChildOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// AMBREL_ROOT has to be set by whoever runs the tests, since a null from getenv cannot become a
// string.
std::string testFolder() {
    return std::getenv("AMBREL_ROOT");
}

// Starts a program with its standard output on the given pipe and returns its pid (0 on failure).
int start(std::vector<std::string> arguments, ChildOutput& output, const std::string& folder = "") {
    platform::LaunchRequest request;
    request.arguments = std::move(arguments);
    request.folder = folder;
    request.startup.stdOutput = output.writeEnd();
    int pid = 0;
    // Zero can stand for failure because no child has that pid. Callers read the cause from errno
    // straight afterwards.
    return platform::launchProcess(request, &pid) ? pid : 0;
}

int exitCodeOf(int pid) {
    // Starting at -1 keeps a failed wait from looking like a normal exit with code 0.
    int code = -1;
    EXPECT_TRUE(platform::waitForProcess(pid, -1, &code));
    return code;
}

TEST(Process, CurrentProcessIsListedWithItsExecutable) {
    const int self = platform::currentProcessId();
    EXPECT_EQ(self, getpid());
    const std::vector<int> pids = platform::runningProcessIds();
    EXPECT_NE(std::find(pids.begin(), pids.end(), self), pids.end());
    EXPECT_EQ(platform::executablePath(self), fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(platform::executableBaseName(self), fs::read_symlink("/proc/self/exe").filename().string());
}

TEST(Process, NoExecutableForNoProcess) {
    EXPECT_EQ(platform::executablePath(0), "");
    EXPECT_EQ(platform::executablePath(-5), "");
    EXPECT_EQ(platform::executableBaseName(0x3ffffff0), "");
}

TEST(Process, ExecutableDeletedWhileRunningKeepsItsPath) {
    const std::string copy = testFolder() + "/probe-cat";
    fs::copy_file(platform::findProgram("cat"), copy);
    // The pipe is used the other way round here: the child reads from it, and cat blocks on it
    // while its file is removed.
    ChildOutput input;
    platform::LaunchRequest request;
    request.program = copy;
    request.startup.stdInput = input.readEnd();
    int pid = 0;
    ASSERT_TRUE(platform::launchProcess(request, &pid));
    // For a removed file Linux adds " (deleted)" to the target of /proc/<pid>/exe; the path
    // expected below does not have that ending.
    fs::remove(copy);
    EXPECT_EQ(platform::executablePath(pid), copy);
    EXPECT_EQ(platform::executableBaseName(pid), "probe-cat");
    input.closeWriteEnd();
    EXPECT_EQ(exitCodeOf(pid), 0);
}

TEST(Process, CommandLinesSplitLikeWindowsProgramsReadThem) {
    // Backslashes matter only in front of a quote: each pair gives one backslash, and an odd one
    // left over makes the quote literal. So a\\"b c" becomes a\b c, a\\\"b becomes a\"b, and a\b
    // stays as it is. Quotes inside a word do not split it, and a bare pair of quotes is one empty
    // argument, while a blank line has none.
    const struct {
        const char* line;
        std::vector<std::string> arguments;
    } table[] = {
        {"a b  c", {"a", "b", "c"}},
        {"a\tb", {"a", "b"}},
        {"   ", {}},
        {"", {}},
        {"\"\"", {""}},
        {"\"a b\" c", {"a b", "c"}},
        {"ab\"c d\"e", {"abc de"}},
        {"\"C:\\Program Files\\x.exe\" -y", {"C:\\Program Files\\x.exe", "-y"}},
        {"a\\b", {"a\\b"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"a;b $HOME |x `y` >z", {"a;b", "$HOME", "|x", "`y`", ">z"}},
    };
    for (const auto& row : table)
        EXPECT_EQ(platform::splitCommandLine(row.line), row.arguments) << row.line;
}

TEST(Process, ProgramsAreFoundInPath) {
    EXPECT_TRUE(platform::findProgram("sh").ends_with("/sh"));
    EXPECT_EQ(platform::findProgram("no-such-program-here"), "");
    // A name with a slash comes back unchanged, even though nothing exists there.
    EXPECT_EQ(platform::findProgram("/not/looked/at"), "/not/looked/at");
    EXPECT_EQ(platform::findProgram(""), "");
}

TEST(Process, LaunchRunsTheProgramWithItsArgumentsAsTheyAre) {
    ChildOutput output;
    const int pid = start({"echo", "a;b", "$HOME", "x  y"}, output);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(output.readAll(), "a;b $HOME x  y\n");
    EXPECT_EQ(exitCodeOf(pid), 0);
}

TEST(Process, LaunchRunsInTheGivenFolder) {
    ChildOutput output;
    const int pid = start({"pwd"}, output, testFolder());
    ASSERT_GT(pid, 0);
    // The expected path is canonical because pwd may print the folder with its symbolic links
    // resolved.
    EXPECT_EQ(output.readAll(), fs::canonical(testFolder()).string() + "\n");
    EXPECT_EQ(exitCodeOf(pid), 0);
}

TEST(Process, LaunchFailuresAreReportedWithTheirErrno) {
    ChildOutput output;
    errno = 0;
    EXPECT_EQ(start({"/no/such/program"}, output), 0);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(start({"no-such-program-here"}, output), 0);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // The program exists this time, so ENOENT can only stem from the folder.
    EXPECT_EQ(start({"pwd"}, output, testFolder() + "/missing"), 0);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(start({}, output), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Process, ExitCodesAndSignalsAreCollected) {
    ChildOutput output;
    EXPECT_EQ(exitCodeOf(start({"sh", "-c", "exit 3"}, output)), 3);
    // A child ended by a signal reports 128 plus the signal number, as shells do: SIGTERM is 15,
    // which gives 143.
    EXPECT_EQ(exitCodeOf(start({"sh", "-c", "kill -TERM $$"}, output)), 128 + SIGTERM);
}

TEST(Process, WaitGivesUpAfterItsTimeOut) {
    ChildOutput input;
    platform::LaunchRequest request;
    request.arguments = {"cat"};
    request.startup.stdInput = input.readEnd();
    int pid = 0;
    ASSERT_TRUE(platform::launchProcess(request, &pid));
    int code = -1;
    // A limit of 0 only asks whether the child has ended; cat is still waiting for input, so the
    // call times out.
    EXPECT_FALSE(platform::waitForProcess(pid, 0, &code));
    EXPECT_EQ(errno, ETIMEDOUT);
    input.closeWriteEnd();
    EXPECT_TRUE(platform::waitForProcess(pid, -1, &code));
    EXPECT_EQ(code, 0);
    // The child was collected by the wait above, so there is nothing left to wait for under this
    // pid.
    EXPECT_FALSE(platform::waitForProcess(pid, 0, &code));
}

TEST(Process, OnlyStandardDescriptorsAreInherited) {
    const int open = dup(STDERR_FILENO); // not close-on-exec
    ASSERT_GE(open, 3);
    ChildOutput output;
    EXPECT_EQ(exitCodeOf(start({"test", "-e", "/proc/self/fd/" + std::to_string(open)}, output)), 1);
    // Descriptor 2 is the counter-check: it shows that the 1 above means a closed descriptor and
    // not an unusable /proc path.
    EXPECT_EQ(exitCodeOf(start({"test", "-e", "/proc/self/fd/2"}, output)), 0);
    close(open);
}

TEST(Process, IgnoredSignalsAreNotPassedOn) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, unlike a handler, so the launch has to reset it
    // or the shell would print "survived".
    sigaction(SIGUSR1, &ignore, &previous);
    ChildOutput output;
    const int pid = start({"sh", "-c", "kill -USR1 $$; echo survived"}, output);
    // Restored before the first assertion, so that a failing test does not leave SIGUSR1 ignored
    // for the others.
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(output.readAll(), "");
    EXPECT_EQ(exitCodeOf(pid), 128 + SIGUSR1);
}

TEST(Process, DetachedProgramRunsWithoutBeingOurChild) {
    ChildOutput output;
    platform::LaunchRequest request;
    request.arguments = {"sh", "-c", "echo $PPID $$"};
    request.startup.stdOutput = output.writeEnd();
    request.detached = true;
    int pid = -1;
    ASSERT_TRUE(platform::launchProcess(request, &pid));
    ASSERT_GT(pid, 0);
    const std::string parent = output.readAll();
    // The shell prints its parent and itself, for instance "812 977": the part after the blank
    // must be the reported pid, and the part before it must not be this process.
    EXPECT_EQ(parent.substr(parent.find(' ') + 1), std::to_string(pid) + "\n");
    EXPECT_NE(parent.substr(0, parent.find(' ')), std::to_string(getpid()));
    EXPECT_FALSE(parent.empty());
}

TEST(Process, DetachedLaunchStillReportsAFailedExec) {
    platform::LaunchRequest request;
    request.program = "/no/such/program";
    request.detached = true;
    errno = 0;
    // The null pointer shows that the pid is optional, and the errno of the failed exec must still
    // get back to the caller.
    EXPECT_FALSE(platform::launchProcess(request, nullptr));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
