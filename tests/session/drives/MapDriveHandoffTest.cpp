// test-label: unit race
// Handing drive requests to a child through shared memory, as an elevated program does: a real
// child program (the child side over scripted drive calls) started as ourselves maps, refuses,
// hangs or never finds the block; names that cannot be made and children that cannot start.
#include "base/log/Logger.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "platform/process/Process.h"
#include "session/drives/CGuidGen.h"
#include "session/support/MapDriveTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

using drivetest::childProgram;
using drivetest::corpAlice;
using drivetest::drive;
using drivetest::MapDriveFixture;

// Drives the parent side of the hand-off against a separately started process and judges it by the
// returned letters, the log and the pids. SetUp builds a client whose startChild callback leads to
// start, so a map or cancel call that reaches the launch passes through there: the command line is
// kept, the test's switches are applied, then the process is launched. Switches must therefore be
// set before the call under test. Derived fixtures change the services through adjust. The
// scripted drive calls of this process stay empty, because the work is done in the child.
constexpr WindowHandle kChildWindow = 0x7e57;
// Upper bound for one poll: a child that prints nothing fails the test after a minute instead of
// blocking it for good.
constexpr int kReadyWaitMs = 60000;

// Each UTF-16 unit is narrowed to one char, so the text must be ASCII.
std::string utf8(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// Waits for the child's "ready" line on descriptor (bounded; the child prints it when it hangs).
bool childReady(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    char line[8] = {};
    // A child that exits without printing also wakes poll, through the hang-up of the pipe, but
    // read then returns 0 and the child does not count as ready. A time-out makes poll return 0,
    // an error -1. Just the byte count matters, so line needs no terminator.
    return poll(&entry, 1, kReadyWaitMs) == 1 && read(descriptor, line, sizeof line) > 0;
}

// Needs no root: app.elevated alone sends the client down the hand-off path, and the child runs
// under the same user as the test.
class ElevatedDrives : public MapDriveFixture {
protected:
    void SetUp() override {
        app.elevated = true;
        makeClient([this](MapDriveServices& services) {
            services.childProgram = childProgram();
            // Capturing this makes start read the switches at launch time, so a test body can
            // still set them after SetUp has built the client.
            services.startChild = [this](const std::u16string& line, int* pid, std::u16string*) {
                return start(line, pid);
            };
            // Runs last so that a derived fixture can replace what was set above. The virtual call
            // reaches the derived class because SetUp runs after construction has finished.
            adjust(services);
        });
    }
    virtual void adjust(MapDriveServices&) {}

    // Starts the child as ourselves, with what the test changes in its arguments.
    bool start(const std::u16string& line, int* pid) {
        // Kept before the launch is tried, so a start that fails leaves its command line behind
        // too.
        commandLines.push_back(utf8(line));
        platform::LaunchRequest request;
        request.arguments = platform::splitCommandLine(utf8(line));
        request.program = request.arguments.at(0);
        // The last argument names the block, as the shm_open below relies on. A fresh GUID in its
        // place names nothing, so the child starts normally but finds no block.
        if (hideBlock)
            request.arguments.back() = CGuidGen(platform::randomBytes).text();
        if (cutBlock) {
            // The desktop user owns the block and may cut it short under the parent.
            const int block = shm_open(("/" + request.arguments.back()).c_str(), O_RDWR, 0);
            // Done before the launch, while the parent is still inside this callback. Touching a
            // mapped page past the end of its file raises SIGBUS on Linux, so a parent that read
            // the block without guarding against the new size would be killed here.
            EXPECT_TRUE(block >= 0 && ftruncate(block, 0) == 0);
            close(block);
        }
        int output[2] = {-1, -1};
        if (waitUntilReady) {
            // Both ends are close-on-exec, so the child does not also inherit them under their own
            // numbers; it gets the write end as its standard output.
            if (pipe2(output, O_CLOEXEC) != 0)
                return false;
            request.startup.stdOutput = output[1];
        }
        const bool started = platform::launchProcess(request, pid);
        if (started)
            children.push_back(*pid);
        if (waitUntilReady) {
            // The parent's write end must be closed before the wait. While it is open, a dead
            // child gives no end of file and childReady would sit out its whole time limit.
            close(output[1]);
            // A failed launch skips the wait, since nobody would write to the pipe.
            EXPECT_TRUE(started && childReady(output[0]));
            close(output[0]);
        }
        return started;
    }
    // Every child was collected: none is left running or unreaped.
    void expectChildrenCollected() {
        for (const int pid : children) {
            // Cleared so that a value left by an earlier call cannot pass for the answer. The
            // false result alone is not enough: ESRCH or ECHILD shows that the pid is no longer a
            // child that could be waited for.
            errno = 0;
            EXPECT_FALSE(platform::waitForProcess(pid, 0, nullptr));
            EXPECT_TRUE(errno == ESRCH || errno == ECHILD) << pid << " " << errno;
        }
    }

    // Read by start at each launch; they stay set until the test changes them.
    bool hideBlock = false;
    bool cutBlock = false;
    bool waitUntilReady = false;
    std::vector<std::string> commandLines;
    std::vector<int> children;
};

TEST_F(ElevatedDrives, ARealChildReturnsItsResults) {
    SSOInfo sso = corpAlice(u"\\\\srv\\secure", u"S:");
    // Three outcomes in request order: P: is granted as asked, Q: comes back as Z: for \\srv\busy,
    // and the third request's T: on \\x\y gives way to the S: of its sign-on entry.
    const std::list<std::u16string> mapped =
        map({drive(u"\\\\srv\\docs", u"P:"), drive(u"\\\\srv\\busy", u"Q:"),
             drive(u"\\\\x\\y", u"T:", false, &sso)});
    EXPECT_EQ(mapped, (std::list<std::u16string>{u"P:", u"Z:", u"S:"}));
    EXPECT_TRUE(drives.uses.empty()); // the child mapped them, not this process
    ASSERT_EQ(commandLines.size(), 1u);
    const std::string start = "\"" + childProgram() + "\" -exborrow -noelevate -mapdrive ";
    const std::string& line = commandLines[0];
    // Two GUID texts of 36 characters with one space between them: the first begins at
    // start.size(), the space is at +36 and the second begins at +37.
    ASSERT_EQ(line.size(), start.size() + 36 + 1 + 36) << line;
    EXPECT_EQ(line.substr(0, start.size()), start);
    EXPECT_TRUE(drivetest::isGuidText(line.substr(start.size(), 36))) << line;
    EXPECT_EQ(line[start.size() + 36], ' ');
    EXPECT_TRUE(drivetest::isGuidText(line.substr(start.size() + 37))) << line;
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO,
                        "Running elevated: as root, with every right on this system. Going to launch new "
                        "instance to map drive"));
    // Whether the parent sees the notification or the end of the process first depends on timing,
    // so either line is accepted.
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Map Drive] New instance notify satisfied") ||
                log.has(LOG_LEVEL_INFO, "[Map Drive] New instance process finished properly"));
    // The log doubles each backslash: the two that open the path become four in the text, and
    // eight in this literal.
    EXPECT_TRUE(
        log.has(LOG_LEVEL_INFO, "[Elevated mode] Successfully mapped drive [Z:] to [\\\\\\\\srv\\\\busy]"));
    EXPECT_EQ(log.all().find("s3cret"), std::string::npos);
    expectChildrenCollected();
}

TEST_F(ElevatedDrives, BadCredentialsInTheChildOfferToClearThem) {
    SSOInfo sso = corpAlice(u"\\\\srv\\badpass", u"B:");
    // The answer 7 is taken as a refusal, as the last log line of this test shows.
    app.desktopDialogs.onMessageBox = [](const std::string&) { return 7; };
    EXPECT_TRUE(map({drive(u"\\\\x\\y", u"T:", false, &sso)}).empty());
    EXPECT_TRUE(
        log.has(LOG_LEVEL_ERROR, "[Elevated mode] Could not map drive [\\\\\\\\srv\\\\badpass], Details: "));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, ". Map result: 1326"));
    // The dialog belongs to this process: the child reports its result, and the parent asks the
    // question, once.
    EXPECT_EQ(app.desktopDialogs.shownCount("messagebox"), 1u);
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "User chose to not clear SSO credentials"));
}

// A child that cannot find the block, and a block its owner (the desktop user) cut short under
// the parent: nothing is mapped, and the parent is not hurt.
TEST_F(ElevatedDrives, ABlockTheChildCannotUseLeavesNothingMapped) {
    const struct {
        bool hide;
        bool cut;
        const char* warning;
    } cases[] = {
        {true, false, "[Map Drive] New instance did not process the request"},
        {false, true, "[Map Drive] The shared memory was changed from outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        // Both switches are set on each turn, because the two cases share one fixture object.
        hideBlock = c.hide;
        cutBlock = c.cut;
        EXPECT_TRUE(map({drive(u"\\\\srv\\docs", u"P:")}).empty());
        EXPECT_TRUE(log.has(LOG_LEVEL_WARNING, c.warning));
        EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Elevated mode] [Map Drive] Failed"));
        EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "Successfully mapped"));
    }
    // One child per case: an unusable block does not keep the child from being started.
    EXPECT_EQ(children.size(), 2u);
    expectChildrenCollected();
}

// A zero wait alone would race with the child's start. With waitUntilReady, start returns after
// the child has printed its line, so the time-out reliably meets a child that is already hanging.
class ElevatedDrivesWithoutTime : public ElevatedDrives {
protected:
    void adjust(MapDriveServices& services) override {
        services.mapWaitMs = 0;
        waitUntilReady = true;
    }
};

TEST_F(ElevatedDrivesWithoutTime, OnTimeOutTheChildIsEndedAndNothingIsMapped) {
    // The child has taken the block and sits in a prompt when the (zero) wait ends.
    EXPECT_TRUE(map({drive(u"\\\\srv\\docs", u"P:"), drive(u"\\\\srv\\hang", u"H:")}).empty());
    // P: stands before the hanging drive in the request and is still not returned: a hand-off that
    // times out gives no partial result.
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Map Drive] Timeout. Mille seconds:0"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Map Drive] Informed child instance to exit"));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Elevated mode] [Map Drive] Failed"));
    bool closeAsked = false;
    // Other messages may have been posted as well, so one close request to the child's window is
    // enough.
    for (const WindowMessage& message : app.windowMessages.posted())
        closeAsked |= message.window == kChildWindow && message.message == window_message::kClose;
    EXPECT_TRUE(closeAsked);
    expectChildrenCollected();
}

TEST_F(ElevatedDrives, UnmappingReportsTheNamesTheChildCouldNotCancel) {
    ProxyClientTestAccess::cancelMappedDrives(*client, {u"P:", u"X:"});
    // Both names travel in one block to one child.
    ASSERT_EQ(commandLines.size(), 1u);
    EXPECT_NE(commandLines[0].find(" -exborrow -noelevate -unmapdrive "), std::string::npos);
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Going to launch new instance to unmap drive"));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Could not unmap drive [X:], Details: "));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Unmap result: 2250"));
    // Success and failure are told apart per name: P: must not be reported because X: failed.
    EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "Could not unmap drive [P:]"));
    EXPECT_TRUE(drives.cancels.empty());
    expectChildrenCollected();
}

TEST_F(ElevatedDrives, UnmappingThatNoChildTakesFails) {
    hideBlock = true;
    ProxyClientTestAccess::cancelMappedDrives(*client, {u"P:"});
    EXPECT_TRUE(log.has(LOG_LEVEL_WARNING, "[Unmap Drive] New instance did not process the request"));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Unmap Drive] Failed"));
    EXPECT_TRUE(drives.cancels.empty()); // nothing is retried directly
}

// The random source fails on each call, so no names for the block and its event can be made.
class ElevatedDrivesWithoutNames : public ElevatedDrives {
protected:
    void adjust(MapDriveServices& services) override {
        services.random = [](void*, size_t) { return false; };
    }
};

TEST_F(ElevatedDrivesWithoutNames, NoRandomNamesMeansNoHandOff) {
    EXPECT_TRUE(map({drive(u"\\\\srv\\docs", u"P:")}).empty());
    // The hand-off stops before startChild, so start was not called.
    EXPECT_TRUE(commandLines.empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Map Drive] No random name for the shared memory could be made"));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Elevated mode] [Map Drive] Failed"));
    // There is no fallback to mapping the drive in this process.
    EXPECT_TRUE(drives.uses.empty());
}

// The base SetUp sets a working program first; adjust then replaces it, so start runs as usual and
// the launch itself fails.
class ElevatedDrivesWithoutProgram : public ElevatedDrives {
protected:
    void adjust(MapDriveServices& services) override { services.childProgram = "/nonexistent/ambrel"; }
};

TEST_F(ElevatedDrivesWithoutProgram, AChildThatCannotStartFailsTheHandOff) {
    EXPECT_TRUE(map({drive(u"\\\\srv\\docs", u"P:")}).empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Map Drive] Failed to launch new instance. Details:"));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Elevated mode] [Map Drive] Failed"));
    EXPECT_TRUE(drives.uses.empty());
}

} // namespace
