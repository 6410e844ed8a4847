// test-label: root
#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "fixtures/driver/RedirectionState.h"
#include "fixtures/driver/ZoclientdTest.h"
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
    ZoclientdControl() : ZoclientdTest(CONTROLLER_GROUP) {}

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

// A controller's socket spoken to directly, greeting read.
int rawController() {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, platform::Paths::driverControlSocket().c_str(),
                 sizeof address.sun_path - 1);
    uint8_t greeting[4] = {1, 1, 1, 1};
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        recv(fd, greeting, sizeof greeting, 0) != 4 || little_endian::get32(greeting) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The status of the answer to the message, with `descriptors` copies of an eventfd along.
uint32_t answerTo(int fd, const std::vector<uint8_t>& message, int descriptors = 0) {
    const int event = eventfd(0, EFD_CLOEXEC);
    std::vector<int> copies(static_cast<size_t>(descriptors), event);
    std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * copies.size()));
    iovec part{const_cast<uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (!copies.empty()) {
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * copies.size());
        std::memcpy(CMSG_DATA(rights), copies.data(), sizeof(int) * copies.size());
    }
    const bool sent = sendmsg(fd, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    close(event);
    uint8_t answer[64] = {};
    if (!sent || recv(fd, answer, sizeof answer, 0) < 8)
        return 0xFFFFFFFF;
    return little_endian::get32(answer);
}

std::vector<uint8_t> request(uint32_t code, uint32_t inputLength, uint32_t outputLength, size_t carried) {
    std::vector<uint8_t> message(13 + carried);
    little_endian::put32(message.data(), code);
    message[4] = 1;
    little_endian::put32(message.data() + 5, inputLength);
    little_endian::put32(message.data() + 9, outputLength);
    return message;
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

} // namespace
} // namespace drivertest
