// test-label: root
#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/zoclientd/support/ControlSocket.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/driver/zoclientd/ZoclientdTest.h"
#include "fixtures/process/DescriptorKinds.h"
#include "fixtures/process/TerminalProgram.h"
#include "platform/device/SocketDeviceIo.h"
#include "platform/files/Paths.h"
#include "sysint/driver/SystemDriverController.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace drivertest {
namespace {

constexpr gid_t CONTROLLER_GROUP = 4242;
constexpr uid_t SOMEONE = 65534;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;

class ZoclientdControl : public ZoclientdTest {
protected:
    explicit ZoclientdControl(std::vector<std::string> more = {})
        : ZoclientdTest(CONTROLLER_GROUP, std::move(more)) {}

    static uint32_t queryStatus(platform::DeviceIo& io) {
        std::vector<uint8_t> output;
        if (io.control(IOCTL_CMD_QUERY_STATUS, true, std::vector<uint8_t>(4), 4, output) != 0 ||
            output.size() != 4)
            return 0xFFFFFFFF;
        return little_endian::get32(output.data());
    }

    // An activation naming the handle given, with one exception range and its closing entry.
    static uint32_t activate(platform::DeviceIo& io, uint64_t handle) {
        const std::vector<ExceptionRange> ranges = {{0x7F000001, 0x7F000001}, {0, 0}};
        std::vector<uint8_t> input(ActivateRequest::lengthFor(ranges.size(), true));
        ActivateRequest{handle, 0}.write(input.data(), ranges, true);
        std::vector<uint8_t> output;
        return io.control(IOCTL_CMD_ACTIVATE_DRIVER, true, input, 0, output);
    }

    // What opening the device gives a child of that uid and supplementary groups.
    static uint32_t openAs(uid_t uid, std::vector<gid_t> groups) {
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(groups.size(), groups.data()) != 0 || setresgid(uid, uid, uid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                _exit(255);
            platform::SocketDeviceIo io;
            _exit(static_cast<int>(io.open(ZOCLIENT_DEVICE_PATH)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0xFFFFFFFF;
    }
};

TEST_F(ZoclientdControl, TheSocketIsOpenToRootAndTheControllerGroupOnly) {
    struct stat info {};
    ASSERT_EQ(stat(platform::Paths::driverControlSocket().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, CONTROLLER_GROUP);
    // With the way to the socket open to all, only the daemon's own check of the peer stands.
    const std::filesystem::path root = platform::Paths::root();
    chmod(platform::Paths::driverControlSocket().c_str(), 0666);
    for (std::filesystem::path folder =
             std::filesystem::path(platform::Paths::driverControlSocket()).parent_path();
         folder != root.parent_path(); folder = folder.parent_path())
        chmod(folder.c_str(), 0755);
    EXPECT_EQ(openAs(SOMEONE, {}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(openAs(SOMEONE, {CONTROLLER_GROUP}), 0u);
}

TEST_F(ZoclientdControl, OneControllerAtATime) {
    platform::SocketDeviceIo first;
    ASSERT_EQ(first.open(ZOCLIENT_DEVICE_PATH), 0u);
    const int event = eventfd(0, EFD_CLOEXEC);
    ASSERT_EQ(activate(first, first.eventHandle(event)), 0u);
    close(event);
    platform::SocketDeviceIo second;
    EXPECT_EQ(second.open(ZOCLIENT_DEVICE_PATH), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(second.isOpen());
    first.close();
    EXPECT_EQ(second.open(ZOCLIENT_DEVICE_PATH), 0u);
}

TEST_F(ZoclientdControl, ClosingTheDeviceEndsTheControl) {
    const int event = eventfd(0, EFD_CLOEXEC);
    {
        platform::SocketDeviceIo io;
        ASSERT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
        EXPECT_EQ(queryStatus(io), QUERY_STATUS_NOT_CONTROLLED);
        ASSERT_EQ(activate(io, io.eventHandle(event)), 0u);
        EXPECT_EQ(queryStatus(io), QUERY_STATUS_CONTROLLED);
    }
    platform::SocketDeviceIo again;
    ASSERT_EQ(again.open(ZOCLIENT_DEVICE_PATH), 0u);
    EXPECT_EQ(queryStatus(again), QUERY_STATUS_NOT_CONTROLLED);
    close(event);
}

// Events are numbered by the connection, the n-th descriptor passed is event n; an activation
// names only one it carries. Naming another fails, controls nothing, and the daemon serves on.
TEST_F(ZoclientdControl, AnActivationNamingNoEventItCarriesFailsAndTheDaemonServesOn) {
    platform::SocketDeviceIo io;
    ASSERT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
    const int event = eventfd(0, EFD_CLOEXEC);
    const struct {
        const char* what;
        bool carries; // one event along, numbered on from 1
        uint64_t named;
    } cases[] = {
        {"no event passed", false, 1},
        {"event 0, with event 1 along", true, 0},
        {"the next one, with event 2 along", true, 3},
        {"event 2, which an earlier request carried, with event 3 along", true, 2},
    };
    uint64_t passed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.carries) {
            EXPECT_EQ(io.eventHandle(event), ++passed);
        }
        EXPECT_EQ(activate(io, c.named), ERROR_INVALID_HANDLE);
        EXPECT_EQ(queryStatus(io), QUERY_STATUS_NOT_CONTROLLED);
    }
    close(event);
}

// The eventfds among the process's descriptors.
int eventFdsOf(pid_t process) {
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        count += std::filesystem::read_symlink(entry.path(), ignored) == "anon_inode:[eventfd]" ? 1 : 0;
    return count;
}

// Descriptors of every kind, with an activation and with a request that takes none: no request ends
// the daemon, only an eventfd becomes an event, and of all that came the daemon keeps only the event
// of the control in force.
TEST_F(ZoclientdControl, NoDescriptorAControllerSendsEndsTheDaemonOrStaysInIt) {
    const int idle = eventFdsOf(daemon.pid);
    ASSERT_GT(idle, 0);
    platform::SocketDeviceIo io;
    ASSERT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
    const DescriptorKinds kinds;
    ASSERT_TRUE(kinds.made());
    for (const DescriptorKind& kind : kinds.all()) {
        SCOPED_TRACE(kind.what);
        EXPECT_EQ(activate(io, io.eventHandle(kind.fd)), kind.eventFd ? 0u : ERROR_INVALID_HANDLE);
        ASSERT_NE(io.eventHandle(kind.fd), 0u);
        EXPECT_NE(queryStatus(io), 0xFFFFFFFF) << "no answer";
    }
    // As many eventfds as a request carries, with every request.
    for (int round = 0; round < 500; ++round) {
        uint64_t last = 0;
        for (int copy = 0; copy < 4; ++copy)
            last = io.eventHandle(kinds.event());
        if (round % 2 == 0)
            ASSERT_EQ(activate(io, last), 0u) << "round " << round;
        else
            ASSERT_EQ(queryStatus(io), QUERY_STATUS_CONTROLLED) << "round " << round;
    }
    EXPECT_EQ(eventFdsOf(daemon.pid), idle + 1);
}

// A daemon started while one serves (another service manager started that one) ends, and leaves
// the serving one its socket, its controller and its routing of caught datagrams.
TEST_F(ZoclientdControl, ASecondDaemonEndsAndLeavesTheOneServing) {
    platform::SocketDeviceIo io;
    ASSERT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
    const int event = eventfd(0, EFD_CLOEXEC);
    ASSERT_EQ(activate(io, io.eventHandle(event)), 0u);
    ASSERT_TRUE(holdsWithin(datagramRoutingRulePresent, std::chrono::seconds(5)));
    struct stat served {};
    ASSERT_EQ(stat(platform::Paths::driverControlSocket().c_str(), &served), 0);

    // Started by hand on a terminal, it says there why it ends.
    TerminalProgram second({ZoclientdProcess::programPath(), "--group", std::to_string(CONTROLLER_GROUP)});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitForEnd(20000), 1) << "the second daemon serves";
    EXPECT_NE(second.output().find("another daemon serves " + platform::Paths::driverControlSocket()),
              std::string::npos)
        << second.output();
    struct stat now {};
    ASSERT_EQ(stat(platform::Paths::driverControlSocket().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, served.st_ino) << "the socket was replaced";
    EXPECT_EQ(queryStatus(io), QUERY_STATUS_CONTROLLED);
    EXPECT_TRUE(datagramRoutingRulePresent());
    platform::SocketDeviceIo other;
    EXPECT_EQ(other.open(ZOCLIENT_DEVICE_PATH), ERROR_SHARING_VIOLATION) << "not the serving daemon";
    close(event);
}

TEST_F(ZoclientdControl, TheProgramsControllerActivatesAndDeactivatesTheDaemon) {
    SystemDriverController::Setup setup;
    setup.systemRules = [](std::vector<SystemRule>&) {};
    setup.localAddresses = [] { return std::vector<uint32_t>{0x7F000001}; };
    SystemDriverController controller(std::move(setup));
    ASSERT_TRUE(controller.openDevice());
    ASSERT_TRUE(controller.activateDriver({{0xFFFFFFFF, 0xFFFFFFFF}}));
    platform::SocketDeviceIo other;
    EXPECT_EQ(other.open(ZOCLIENT_DEVICE_PATH), ERROR_SHARING_VIOLATION);
    controller.deactivateDriver();
    EXPECT_TRUE(controller.waitStopped(0));
    EXPECT_FALSE(controller.isActive());
}

TEST_F(ZoclientdControl, MalformedRequestsAreRefusedAndTheConnectionServesOn) {
    const int fd = rawController();
    ASSERT_GE(fd, 0);
    constexpr uint32_t INVALID_PARAMETER = 0xC000000D;
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        int descriptors;
    };
    const Case cases[] = {
        {"shorter than its header", {1, 2, 3}, 0},
        {"an input length beyond what came", request(IOCTL_CMD_QUERY_STATUS, 100, 4, 4), 0},
        {"an input length short of what came", request(IOCTL_CMD_QUERY_STATUS, 2, 4, 4), 0},
        {"an output beyond the limit", request(IOCTL_CMD_QUERY_STATUS, 4, 8197, 4), 0},
        {"an input beyond the limit", request(IOCTL_CMD_SET_POLICY, 8197, 0, 8197), 0},
        {"more descriptors than a request carries", request(IOCTL_CMD_QUERY_STATUS, 4, 4, 4), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answerTo(fd, c.message, c.descriptors), INVALID_PARAMETER);
    }
    EXPECT_EQ(answerTo(fd, request(IOCTL_CMD_QUERY_STATUS, 4, 4, 4)), 0u);
    close(fd);
}

TEST_F(ZoclientdControl, SigtermEndsTheDaemonAndTakesItsSocketAway) {
    platform::SocketDeviceIo io;
    ASSERT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
    const int status = daemon.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(platform::Paths::driverControlSocket()));
    std::vector<uint8_t> output;
    EXPECT_NE(io.control(IOCTL_CMD_QUERY_STATUS, true, std::vector<uint8_t>(4), 4, output), 0u);
}

// A test that a time-out kills cannot stop its daemon: the daemon ends with it, cleanly.
TEST_F(ZoclientdControl, TheDaemonOfAKilledTestEndsWithIt) {
    ASSERT_NE(daemon.stop(SIGTERM), -1);
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t test = fork();
    if (test == 0) {
        ZoclientdProcess own({"--group", std::to_string(CONTROLLER_GROUP)});
        const pid_t ready = own.ready() ? own.pid : -1;
        if (write(started[1], &ready, sizeof ready) != sizeof ready)
            _exit(1);
        for (;;)
            pause();
    }
    close(started[1]);
    pid_t orphan = -1;
    ASSERT_EQ(read(started[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    close(started[0]);
    ASSERT_GT(orphan, 0);
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, orphan, 0));
    ASSERT_GE(ended, 0);
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    pollfd entry{ended, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 20000), 1) << "the daemon outlived its test";
    close(ended);
    EXPECT_FALSE(std::filesystem::exists(platform::Paths::driverControlSocket())) << "not stopped cleanly";
}

constexpr uid_t ANOTHER_MEMBER = 4246;
constexpr int IDLE_HOLD_MS = 200;
// A member closed for idleness is kept this long from the next holder.
constexpr int LOAD_HOLD_MS = 3000;

// The daemon with short holds of a controller that does not control.
class ZoclientdControlHold : public ZoclientdControl {
protected:
    ZoclientdControlHold()
        : ZoclientdControl({"--limit", "controller-idle-ms=" + std::to_string(IDLE_HOLD_MS), "--limit",
                            "controller-load-ms=" + std::to_string(LOAD_HOLD_MS)}) {}

    void SetUp() override {
        ZoclientdControl::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The test's folders, private to root, are opened on the way to the socket, as an installed
        // system's are.
        const std::filesystem::path root = platform::Paths::root();
        for (std::filesystem::path folder =
                 std::filesystem::path(platform::Paths::driverControlSocket()).parent_path();
             folder != root.parent_path(); folder = folder.parent_path())
            chmod(folder.c_str(), 0755);
    }

    // A member of the controller group in a child, as the user given, running `body`, whose result is
    // its exit code.
    static pid_t forkMember(uid_t uid, const std::function<int()>& body) {
        const pid_t child = fork();
        if (child == 0) {
            const gid_t groups[] = {CONTROLLER_GROUP};
            if (setgroups(1, groups) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(255);
            _exit(body());
        }
        return child;
    }
};

// One member connects and stays silent, or activates; then another member (another user) loads. The
// silent one's connection goes and the load gets the driver; one that controls keeps it.
TEST_F(ZoclientdControlHold, ASilentControllerLosesTheDriverToAnotherMember) {
    for (const bool activates : {false, true}) {
        SCOPED_TRACE(activates ? "the first member activates" : "the first member stays silent");
        int connected[2];
        int look[2];
        ASSERT_EQ(pipe(connected), 0);
        ASSERT_EQ(pipe(look), 0);
        const pid_t first = forkMember(SOMEONE, [&] {
            const int fd = rawController();
            uint8_t byte = 1;
            if (fd < 0 ||
                (activates && answerTo(fd, activationMessage(1, {{0x7F000001, 0x7F000001}}), 1) != 0) ||
                write(connected[1], &byte, 1) != 1 || read(look[0], &byte, 1) != 1)
                return 1;
            // Ended by the daemon, or still served.
            pollfd entry{fd, POLLIN, 0};
            const bool ended = poll(&entry, 1, 0) == 1 && recv(fd, &byte, 1, 0) == 0;
            return ended == !activates ? 0 : 2;
        });
        close(connected[1]);
        close(look[0]);
        uint8_t byte = 0;
        ASSERT_EQ(read(connected[0], &byte, 1), 1);
        const pid_t second = forkMember(ANOTHER_MEMBER, [] {
            platform::SocketDeviceIo io;
            const uint32_t opened = io.open(ZOCLIENT_DEVICE_PATH);
            if (opened != 0)
                return static_cast<int>(opened);
            const int event = eventfd(0, EFD_CLOEXEC);
            return activate(io, io.eventHandle(event)) == 0 ? 0 : 100;
        });
        EXPECT_EQ(exitCodeOf(second), activates ? static_cast<int>(ERROR_SHARING_VIOLATION) : 0);
        ASSERT_EQ(write(look[1], &byte, 1), 1);
        EXPECT_EQ(exitCodeOf(first), 0);
        close(connected[0]);
        close(look[1]);
    }
}

// With nobody else asking, a controller may take its time before it activates (a load acquires
// its address first).
TEST_F(ZoclientdControlHold, AnUncontestedControllerKeepsTheDriverUntilItActivates) {
    const int fd = rawController();
    ASSERT_GE(fd, 0);
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 10 * IDLE_HOLD_MS), 0) << "closed with nobody else asking";
    EXPECT_EQ(answerTo(fd, activationMessage(1, {{0x7F000001, 0x7F000001}}), 1), 0u);
    close(fd);
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a value comes on the pipe within the wait; it is read into `value`.
bool arrives(int fd, int64_t& value, int waitMs) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, waitMs) == 1 &&
           read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool tell(int fd, int64_t value) {
    return write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// A member's program opens the device and waits for its address far longer than the idle hold,
// while another member asks for the driver: the load keeps it, activates, and the other member
// is refused.
TEST_F(ZoclientdControlHold, ALoadWaitingForItsAddressKeepsTheDriverFromAnotherMember) {
    int opened[2];
    int addressCame[2];
    int secondOpened[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(addressCame), 0);
    ASSERT_EQ(pipe(secondOpened), 0);
    const pid_t first = forkMember(SOMEONE, [&] {
        SystemDriverController::Setup setup;
        setup.systemRules = [](std::vector<SystemRule>&) {};
        setup.localAddresses = [] { return std::vector<uint32_t>{0x7F000001}; };
        // As often against this daemon's hold as the program against the product's.
        setup.idleWaitMs = IDLE_HOLD_MS / 5;
        SystemDriverController controller(std::move(setup));
        int64_t value = 0;
        if (!controller.openDevice() || !tell(opened[1], 1) || !arrives(addressCame[0], value, RELAY_WAIT_MS))
            return 1;
        return controller.activateDriver({{0xFFFFFFFF, 0xFFFFFFFF}}) ? 0 : 2;
    });
    int64_t value = 0;
    ASSERT_TRUE(arrives(opened[0], value, RELAY_WAIT_MS));
    const pid_t second = forkMember(ANOTHER_MEMBER, [&] {
        platform::SocketDeviceIo io;
        return tell(secondOpened[1], io.open(ZOCLIENT_DEVICE_PATH)) ? 0 : 1;
    });
    EXPECT_FALSE(arrives(secondOpened[0], value, 10 * IDLE_HOLD_MS))
        << "the other member had an answer while the load waited: " << value;
    ASSERT_TRUE(tell(addressCame[1], 1));
    EXPECT_EQ(exitCodeOf(first), 0) << "1: not opened, 2: not activated";
    ASSERT_TRUE(arrives(secondOpened[0], value, RELAY_WAIT_MS));
    EXPECT_EQ(value, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(exitCodeOf(second), 0);
    for (int fd : {opened[0], opened[1], addressCame[0], addressCame[1], secondOpened[0], secondOpened[1]})
        close(fd);
}

// A silent member loses the driver to another, asks for it again at once, and is kept from it
// for the time a load takes, though the new holder does not control either.
TEST_F(ZoclientdControlHold, AMemberClosedForIdlenessDoesNotTakeTheDriverBackAtOnce) {
    int closedAt[2];
    int tookAt[2];
    ASSERT_EQ(pipe(closedAt), 0);
    ASSERT_EQ(pipe(tookAt), 0);
    const pid_t first = forkMember(SOMEONE, [&] {
        const int fd = rawController();
        uint8_t byte = 0;
        if (fd < 0 || !tell(tookAt[1], steadyMs()) || recv(fd, &byte, 1, 0) != 0)
            return 1;
        const int64_t closed = steadyMs();
        close(fd);
        const int again = rawController();
        return again >= 0 && tell(closedAt[1], closed) && tell(tookAt[1], steadyMs()) ? 0 : 2;
    });
    int64_t firstTook = 0;
    ASSERT_TRUE(arrives(tookAt[0], firstTook, RELAY_WAIT_MS));
    const pid_t second = forkMember(ANOTHER_MEMBER, [&] {
        const int fd = rawController();
        uint8_t byte = 0;
        // Silent until the daemon closes it.
        return fd >= 0 && recv(fd, &byte, 1, 0) == 0 ? 0 : 1;
    });
    int64_t closed = 0;
    int64_t tookBack = 0;
    ASSERT_TRUE(arrives(closedAt[0], closed, RELAY_WAIT_MS));
    ASSERT_TRUE(arrives(tookAt[0], tookBack, RELAY_WAIT_MS));
    // What the child's own scheduling may add is far below half the hold.
    EXPECT_GE(tookBack - closed, LOAD_HOLD_MS / 2) << "taken back after " << tookBack - closed << " ms";
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(exitCodeOf(second), 0)
        << "the second member was not closed when the first took the driver back";
    for (int fd : {closedAt[0], closedAt[1], tookAt[0], tookAt[1]})
        close(fd);
}

} // namespace
} // namespace drivertest
