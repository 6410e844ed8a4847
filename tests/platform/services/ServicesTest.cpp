// test-label: unit
#include "platform/services/Services.h"

#include "platform/process/Process.h"
#include "platform/services/ServiceProcess.h"
#include "platform/system/SystemError.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::ServiceState;
using platform::ServiceStatus;

class ServicesTest : public testing::Test {
protected:
    void SetUp() override {
        // A copy of its own, so a process is told to be the service by its executable alone.
        image = root.path() + "/probe-daemon";
        fs::copy_file(platform::findProgram("sleep"), image);
    }
    // Covers the two names under which tests leave a process running. It finds the process through
    // queryStatus(), so a test that spoils the pid file has to kill its process itself. The pid
    // must be above 0, because kill() with 0 signals the caller's whole process group.
    void TearDown() override {
        // A service a failed test left running goes with it.
        ServiceStatus status;
        for (const char* name : {"probe", "stubborn"}) {
            if (services.queryStatus(name, status) == 0 && status.processId > 0)
                kill(status.processId, SIGKILL);
        }
    }

    // imagePath is a command line, not a bare path: the program, in quotes where its path could
    // hold blanks, and then its arguments.
    void install(const std::string& name, const std::string& imagePath,
                 uint32_t startType = platform::kServiceDemandStart) {
        platform::ServiceConfig config;
        config.imagePath = imagePath;
        config.startType = startType;
        ASSERT_EQ(services.create(name, config), 0u);
    }
    // Uses EXPECT because ASSERT cannot return from a function with a result. After a failed query
    // the caller gets a default status and the test goes on.
    ServiceStatus statusOf(const std::string& name) {
        ServiceStatus status;
        EXPECT_EQ(services.queryStatus(name, status), 0u);
        return status;
    }
    // Must name the same file that Services uses, since tests write records there and check that
    // it is gone.
    std::string pidFile(const std::string& name) {
        return platform::Services::stateFolder() + "/" + name + ".pid";
    }

    ScopedAmbrelRoot root;
    platform::Services services;
    std::string image;
};

TEST_F(ServicesTest, InstalledServiceStartsRunsAndStops) {
    install("probe", "\"" + image + "\" 300");
    EXPECT_EQ(statusOf("probe").state, ServiceState::Stopped);

    ASSERT_EQ(services.start("probe", {}), 0u);
    // Without notifyReady the service counts as running as soon as start() returns, so no wait is
    // needed here.
    const ServiceStatus running = statusOf("probe");
    EXPECT_EQ(running.state, ServiceState::Running);
    ASSERT_GT(running.processId, 0);
    // canonical() resolves links in the root's path, so that it can equal the path reported for
    // the process.
    EXPECT_EQ(platform::executablePath(running.processId), fs::canonical(image).string());
    EXPECT_EQ(services.start("probe", {}), platform::kServiceAlreadyRunning);

    ServiceStatus stopped;
    EXPECT_EQ(services.stop("probe", 10000, &stopped), 0u);
    EXPECT_EQ(stopped.state, ServiceState::Stopped);
    EXPECT_EQ(statusOf("probe").state, ServiceState::Stopped);
    // A start time of 0 means that no such process is left: stop() returned only after the process
    // had ended, not just after asking it to.
    EXPECT_EQ(platform::processStartTime(running.processId), 0u);
    EXPECT_FALSE(fs::exists(pidFile("probe")));
    EXPECT_EQ(services.stop("probe", 10000, nullptr), platform::kServiceNotActive);
}

// The kernel runs a "#!" script through its interpreter, so the process's executable is the shell
// and not the file in the record. Were only the recorded path accepted, the service would look
// stopped and a second start would launch another copy.
TEST_F(ServicesTest, ScriptServiceIsKnownByItsInterpreter) {
    const std::string script = root.path() + "/probe-script";
    std::ofstream(script) << "#!/bin/sh\nwhile :; do sleep 1; done\n";
    fs::permissions(script, fs::perms::owner_all);
    install("probe", "\"" + script + "\"");
    ASSERT_EQ(services.start("probe", {}), 0u);
    EXPECT_EQ(statusOf("probe").state, ServiceState::Running);
    EXPECT_EQ(services.start("probe", {}), platform::kServiceAlreadyRunning);
    EXPECT_EQ(services.stop("probe", 10000, nullptr), 0u);
    EXPECT_EQ(statusOf("probe").state, ServiceState::Stopped);
}

TEST_F(ServicesTest, ServiceThatTellsWhenItIsReadyIsStartPendingUntilThen) {
    const std::string script = root.path() + "/probe-notify";
    const std::string go = root.path() + "/go";
    // Holds the script back. It blocks while opening this fifo until the test writes to it, so it
    // cannot report itself ready before the pending state has been checked.
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // The script learns the ready file's path from an environment variable and writes its own pid,
    // $$, into it. The loop then keeps that same process alive.
    std::ofstream(script) << "#!/bin/sh\nread line < " << go << "\necho $$ > \"$"
                          << platform::kServiceReadyVariable << "\"\nwhile :; do sleep 1; done\n";
    fs::permissions(script, fs::perms::owner_all);
    platform::ServiceConfig config;
    config.imagePath = "\"" + script + "\"";
    config.notifyReady = true;
    ASSERT_EQ(services.create("probe", config), 0u);
    const std::string readyFile = platform::Services::stateFolder() + "/probe.ready";
    std::ofstream(readyFile) << getpid(); // left by an earlier run: not this one's word

    ASSERT_EQ(services.start("probe", {}), 0u);
    EXPECT_FALSE(fs::exists(readyFile));
    const ServiceStatus starting = statusOf("probe");
    EXPECT_EQ(starting.state, ServiceState::StartPending);
    EXPECT_GT(starting.processId, 0);
    // A pending service already has its process, so another start is refused just as for a running
    // one.
    EXPECT_EQ(services.start("probe", {}), platform::kServiceAlreadyRunning);
    // A ready file counts only if it holds the service's own pid. 1 belongs to another process, so
    // the service stays pending.
    std::ofstream(readyFile) << 1;
    EXPECT_EQ(statusOf("probe").state, ServiceState::StartPending);

    std::ofstream(go) << "go\n";
    // Polls every 10 ms, for about 60 s at most, since the script writes its file some time after
    // it is let go. poll() without descriptors is only a sleep.
    for (int check = 0; check < 6000 && statusOf("probe").state != ServiceState::Running; ++check)
        poll(nullptr, 0, 10);
    EXPECT_EQ(statusOf("probe").state, ServiceState::Running);
    EXPECT_EQ(statusOf("probe").processId, starting.processId);
    EXPECT_EQ(services.stop("probe", 10000, nullptr), 0u);
    EXPECT_FALSE(fs::exists(readyFile));
    platform::ServiceConfig read;
    ASSERT_EQ(services.queryConfig("probe", read), 0u);
    EXPECT_TRUE(read.notifyReady);
}

TEST_F(ServicesTest, StartArgumentsFollowThoseOfTheRecord) {
    install("probe", "\"" + image + "\"");
    // The record names the program alone, so this makes the command "sleep 300".
    ASSERT_EQ(services.start("probe", {"300"}), 0u);
    EXPECT_EQ(statusOf("probe").state, ServiceState::Running); // sleep without its argument ends at once
    EXPECT_EQ(services.stop("probe", 10000, nullptr), 0u);
}

TEST_F(ServicesTest, RecordHoldsWhatWasInstalled) {
    platform::ServiceConfig config;
    config.imagePath = "\"" + image + "\" --flag";
    config.displayName = "Probe daemon";
    config.startType = platform::kServiceAutoStart;
    ASSERT_EQ(services.create("probe", config), 0u);
    platform::ServiceConfig read;
    ASSERT_EQ(services.queryConfig("probe", read), 0u);
    EXPECT_EQ(read.imagePath, config.imagePath);
    EXPECT_EQ(read.displayName, "Probe daemon");
    // The type was never set above, and neither was notifyReady: this reads the defaults of
    // ServiceConfig back through the record.
    EXPECT_EQ(read.type, platform::kServiceOwnProcess);
    EXPECT_EQ(read.startType, platform::kServiceAutoStart);
    EXPECT_FALSE(read.notifyReady);
    EXPECT_EQ(services.create("probe", config), platform::kServiceExists);
}

TEST_F(ServicesTest, UnknownServiceDoesNotExist) {
    ServiceStatus status;
    platform::ServiceConfig config;
    EXPECT_EQ(services.queryStatus("absent", status), platform::kServiceDoesNotExist);
    EXPECT_EQ(services.queryConfig("absent", config), platform::kServiceDoesNotExist);
    EXPECT_EQ(services.start("absent", {}), platform::kServiceDoesNotExist);
    // The record is looked for first, so an unknown name is told apart from a service that is
    // merely not active.
    EXPECT_EQ(services.stop("absent", 1000, &status), platform::kServiceDoesNotExist);
    EXPECT_EQ(services.remove("absent"), platform::kServiceDoesNotExist);
}

TEST_F(ServicesTest, NamesThatCouldLeaveTheirFolderAreRefused) {
    ServiceStatus status;
    // A name becomes part of a registry key and of file names such as "<name>.pid" in the state
    // folder. A slash or ".." could reach another folder and a backslash another key, so each call
    // must refuse them before it uses the name.
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "line\nbreak", "../../etc/x"}) {
        EXPECT_EQ(services.create(name, platform::ServiceConfig()), platform::kServiceInvalidName) << name;
        EXPECT_EQ(services.queryStatus(name, status), platform::kServiceInvalidName) << name;
    }
    EXPECT_EQ(services.create(std::string(257, 'n'), platform::ServiceConfig()),
              platform::kServiceInvalidName);
}

TEST_F(ServicesTest, StalePidFileOfAnEndedProcessIsNotRunning) {
    install("probe", "\"" + image + "\" 300");
    platform::LaunchRequest request;
    request.arguments = {image, "0"};
    int ended = 0;
    ASSERT_TRUE(platform::launchProcess(request, &ended));
    // Must be read before the wait: once an ended child has been waited for, its process entry is
    // gone and the start time would be 0.
    const uint64_t startTime = platform::processStartTime(ended);
    ASSERT_TRUE(platform::waitForProcess(ended, -1, nullptr));
    ASSERT_TRUE(platform::writeServiceProcess(pidFile("probe"), {ended, startTime}));

    EXPECT_EQ(statusOf("probe").state, ServiceState::Stopped);
    EXPECT_EQ(services.stop("probe", 1000, nullptr), platform::kServiceNotActive);
    // The stale file does not block a start, which replaces it with the new process.
    ASSERT_EQ(services.start("probe", {}), 0u);
    EXPECT_NE(statusOf("probe").processId, ended);
    EXPECT_EQ(services.stop("probe", 10000, nullptr), 0u);
}

// A pid alone proves nothing, as the system hands it out again. The first record has a correct
// start time but the wrong executable, the second the right executable but a start time off by
// one. Either mismatch must make the service stopped, or stop() would signal a stranger, here the
// test itself.
TEST_F(ServicesTest, PidHandedToAnotherProcessIsNotTheService) {
    install("probe", "\"" + image + "\" 300");
    const int self = platform::currentProcessId();
    // Another program under that pid, and the right program started at another time.
    ASSERT_TRUE(platform::writeServiceProcess(pidFile("probe"), {self, platform::processStartTime(self)}));
    EXPECT_EQ(statusOf("probe").state, ServiceState::Stopped);
    EXPECT_EQ(services.stop("probe", 1000, nullptr), platform::kServiceNotActive); // and we live on

    ASSERT_EQ(services.start("probe", {}), 0u);
    const int pid = statusOf("probe").processId;
    ASSERT_TRUE(platform::writeServiceProcess(pidFile("probe"), {pid, platform::processStartTime(pid) + 1}));
    EXPECT_EQ(statusOf("probe").state, ServiceState::Stopped);
    EXPECT_GT(platform::processStartTime(pid), 0u); // untouched
    // The altered file hides the process from stop() and from TearDown(), so it is killed by its
    // pid.
    kill(pid, SIGKILL);
}

// Waits up to 10 s for the first bytes written to the fifo.
std::string readFifo(const std::string& path) {
    // Without O_NONBLOCK the open would wait for a writer with no limit. This way it returns at
    // once and the poll below sets the bound.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pollfd entry{fd, POLLIN, 0};
    std::string text;
    char buffer[256];
    if (fd >= 0 && poll(&entry, 1, 10000) == 1) {
        // One read is enough: a short line such as "ready\n" is written to a fifo in one piece. On
        // a time-out or an error the text stays empty, and the caller's comparison fails.
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.assign(buffer, static_cast<size_t>(got));
    }
    if (fd >= 0)
        close(fd);
    return text;
}

TEST_F(ServicesTest, ServiceThatIgnoresTheStopIsReportedAfterTheTimeOut) {
    const std::string ready = root.path() + "/ready";
    ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
    // The trap is set before the word is written, so whoever has read "ready" knows that TERM is
    // already ignored. A stop sent earlier could still end the shell.
    install("stubborn", "/bin/sh -c \"trap '' TERM; echo ready >" + ready + "; while :; do sleep 1; done\"");
    ASSERT_EQ(services.start("stubborn", {}), 0u);
    ASSERT_EQ(readFifo(ready), "ready\n"); // the stop is ignored from here on
    const int pid = statusOf("stubborn").processId;
    ASSERT_GT(pid, 0);
    ServiceStatus status;
    // After 200 ms the process is still there, so the result is a time-out, but the status is
    // filled in all the same, with the pid still at work.
    EXPECT_EQ(services.stop("stubborn", 200, &status), platform::kServiceRequestTimeout);
    EXPECT_EQ(status.state, ServiceState::StopPending);
    EXPECT_EQ(status.processId, pid);
    // StopPending is only the answer of that one call. It is not kept, so a later query sees a
    // live process and says Running.
    EXPECT_EQ(statusOf("stubborn").state, ServiceState::Running);
    EXPECT_EQ(services.stop("stubborn", 0, &status), 0u); // asked, not waited for
    EXPECT_EQ(status.state, ServiceState::StopPending);
    kill(pid, SIGKILL);
}

TEST_F(ServicesTest, StartFailuresLeaveNothingRunning) {
    install("missing", "/no/such/program");
    // The image is a good one, so the start type alone can be the reason for the refusal.
    install("disabled", "\"" + image + "\" 300", platform::kServiceDisabledStart);
    install("empty", "");
    EXPECT_EQ(services.start("missing", {}), platform::kServiceFileNotFound);
    EXPECT_EQ(services.start("disabled", {}), platform::kServiceDisabled);
    EXPECT_EQ(services.start("empty", {}), platform::kServiceFileNotFound);
    for (const char* name : {"missing", "disabled", "empty"}) {
        EXPECT_EQ(statusOf(name).state, ServiceState::Stopped) << name;
        EXPECT_FALSE(fs::exists(pidFile(name))) << name;
    }
}

// The lock file of a service, held as another start or stop holds it.
struct HeldLock {
    // flock() belongs to the open file, so this lock also shuts out a Services object in the same
    // process that opens the file anew. O_CLOEXEC keeps a launched service from inheriting the
    // descriptor and holding the lock on.
    explicit HeldLock(const std::string& name)
        : path(platform::Services::stateFolder() + "/" + name + ".lock"),
          fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        held = fd >= 0 && flock(fd, LOCK_EX) == 0;
    }
    ~HeldLock() { release(); }
    // Closing the only descriptor lets the lock go. Setting fd to -1 makes a second call do
    // nothing, so the destructor cannot close a number that has been reused since.
    void release() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // Must stay before fd: members are initialised in the order of their declaration, and opening
    // the file needs the finished path.
    std::string path;
    int fd;
    bool held = false;
};

TEST_F(ServicesTest, ALockHeldPastTheWaitIsTheDatabaseLocked) {
    install("probe", "\"" + image + "\" 300");
    const HeldLock lock("probe");
    ASSERT_TRUE(lock.held);
    // Built with a wait of 50 so that the three refusals come quickly; the fixture's own object
    // keeps the default.
    platform::Services briefly(50);
    EXPECT_EQ(briefly.start("probe", {}), platform::kServiceDatabaseLocked);
    EXPECT_EQ(briefly.stop("probe", 1000, nullptr), platform::kServiceDatabaseLocked);
    EXPECT_EQ(briefly.remove("probe"), platform::kServiceDatabaseLocked);
    // Asked while the lock is still held: a status query does not need it.
    EXPECT_EQ(statusOf("probe").state, ServiceState::Stopped);
}

// A start, stop or removal that comes while another holds the lock (the service itself takes it
// when its start ends) runs once the lock is let go.
TEST_F(ServicesTest, AStartStopOrRemovalWaitsForTheLockToBeLetGo) {
    install("probe", "\"" + image + "\" 300");
    struct Step {
        const char* what;
        std::function<uint32_t()> run;
    };
    // The order matters: the stop needs the process that the start left, and the removal needs the
    // service stopped so that its record goes at once.
    const Step steps[] = {
        {"start", [&] { return services.start("probe", {}); }},
        {"stop", [&] { return services.stop("probe", 10000, nullptr); }},
        {"removal", [&] { return services.remove("probe"); }},
    };
    for (const Step& step : steps) {
        HeldLock lock("probe");
        ASSERT_TRUE(lock.held) << step.what;
        const int opens = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        // Added after HeldLock has opened the file, so the file exists and the test's own open is
        // not reported. The first event is then the step's.
        ASSERT_GE(inotify_add_watch(opens, lock.path.c_str(), IN_OPEN), 0);
        std::future<uint32_t> result = std::async(std::launch::async, step.run);
        // Let go once the step has the file open, so that it finds the lock held.
        pollfd entry{opens, POLLIN, 0};
        EXPECT_EQ(poll(&entry, 1, 30000), 1) << step.what;
        close(opens);
        lock.release();
        // get() waits for the thread, so a step has finished before the next takes the lock.
        EXPECT_EQ(result.get(), 0u) << step.what;
    }
    platform::ServiceConfig config;
    EXPECT_EQ(services.queryConfig("probe", config), platform::kServiceDoesNotExist);
}

TEST_F(ServicesTest, RemovedRunningServiceGoesAtItsStop) {
    install("probe", "\"" + image + "\" 300");
    ASSERT_EQ(services.start("probe", {}), 0u);
    // Removing a running service succeeds but only marks it: the process and its status stay.
    // Until the stop, another removal or a start is refused as marked for delete. The stop then
    // ends the process and takes the record with it, which also frees the name for the install
    // below.
    EXPECT_EQ(services.remove("probe"), 0u);
    EXPECT_EQ(statusOf("probe").state, ServiceState::Running);
    EXPECT_EQ(services.remove("probe"), platform::kServiceMarkedForDelete);
    EXPECT_EQ(services.start("probe", {}), platform::kServiceMarkedForDelete);
    EXPECT_EQ(services.stop("probe", 10000, nullptr), 0u);
    platform::ServiceConfig config;
    EXPECT_EQ(services.queryConfig("probe", config), platform::kServiceDoesNotExist);

    install("probe", "\"" + image + "\" 300"); // a stopped one goes at once
    EXPECT_EQ(services.remove("probe"), 0u);
    EXPECT_EQ(services.queryConfig("probe", config), platform::kServiceDoesNotExist);
}

TEST(ServiceErrors, EveryServiceResultHasItsSystemText) {
    for (const uint32_t code :
         {platform::kServiceInvalidName, platform::kServiceInvalidControl, platform::kServiceRequestTimeout,
          platform::kServiceDatabaseLocked, platform::kServiceAlreadyRunning, platform::kServiceDisabled,
          platform::kServiceDoesNotExist, platform::kServiceCannotAcceptControl, platform::kServiceNotActive,
          platform::kServiceSpecificError, platform::kServiceMarkedForDelete, platform::kServiceExists})
        EXPECT_FALSE(platform::windowsErrorMessage(code).empty()) << code;
    // Windows' own wording for error 1060, compared in full, where the loop above asks only for
    // some text.
    EXPECT_EQ(platform::windowsErrorMessage(1060),
              "The specified service does not exist as an installed service.");
}

} // namespace
