// test-label: root
#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/zoclientd/support/ControlSocket.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/ZoclientdTest.h"
#include "fixtures/process/ProgramOutput.h"
#include "platform/device/SocketDeviceIo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace drivertest {
namespace {

constexpr gid_t RULES_CONTROLLER_GROUP = 4243;

bool tableBecomes(bool wanted, std::chrono::milliseconds bound) {
    return holdsWithin([wanted] { return zoclientTablePresent() == wanted; }, bound);
}

class ZoclientdRules : public ZoclientdTest {
protected:
    ZoclientdRules() : ZoclientdTest(RULES_CONTROLLER_GROUP) {}

    void SetUp() override {
        ZoclientdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
        event = eventfd(0, EFD_CLOEXEC);
    }
    void TearDown() override {
        if (event >= 0)
            close(event);
    }

    uint32_t activate(std::vector<ExceptionRange> ranges) {
        ranges.push_back({0, 0});
        std::vector<uint8_t> input(ActivateRequest::lengthFor(ranges.size(), true));
        ActivateRequest{io.eventHandle(event), 0}.write(input.data(), ranges, true);
        std::vector<uint8_t> output;
        return io.control(IOCTL_CMD_ACTIVATE_DRIVER, true, input, 0, output);
    }

    platform::SocketDeviceIo io;
    int event = -1;
};

// Lets a daemon the kernel stopped go on, however the test's look at it ended.
struct Resumed {
    pid_t process;
    ~Resumed() { kill(process, SIGCONT); }
};

// A connection whose arrivals stop the daemon, disarmed before it closes: the daemon closing its
// own end would stop it too.
struct StoppingConnection {
    int fd;
    ~StoppingConnection() {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_ASYNC);
        close(fd);
    }
};

// Each answer comes once the table follows the request: a program's first datagram after its
// activation is redirected. The kernel stops the daemon as each answer arrives, so what the test
// sees then is what the daemon did before it answered.
TEST_F(ZoclientdRules, TheTableExistsOnlyWhileControlled) {
    io.close();
    {
        const StoppingConnection connection{rawController()};
        const int fd = connection.fd;
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(stopOnArrival(fd, daemon.pid));
        EXPECT_FALSE(zoclientTablePresent()) << "opened, not yet activated";
        {
            ASSERT_EQ(
                answerTo(fd, activationMessage(1, {{0x0A000000, 0x0A0000FF}, {0x0A000080, 0x0A000100}}), 1),
                0u);
            const Resumed resumed{daemon.pid};
            ASSERT_TRUE(zoclientTablePresent());
            const std::string set = programOutput({"nft", "list", "set", "ip", "zoclient", "exc"});
            EXPECT_NE(set.find("10.0.0.0-10.0.1.0"), std::string::npos) << set;
            EXPECT_NE(
                programOutput({"nft", "list", "table", "ip", "zoclient"}).find("meta skgid 4243 return"),
                std::string::npos);
        }
        {
            ASSERT_EQ(answerTo(fd, activationMessage(2, {{0xC0A80101, 0xC0A80101}}), 1), 0u);
            const Resumed resumed{daemon.pid};
            const std::string replaced = programOutput({"nft", "list", "set", "ip", "zoclient", "exc"});
            EXPECT_NE(replaced.find("192.168.1.1"), std::string::npos) << replaced;
            EXPECT_EQ(replaced.find("10.0.0.0"), std::string::npos) << replaced;
        }
        {
            ASSERT_EQ(answerTo(fd, request(IOCTL_CMD_INACTIVATE_DRIVER, 0, 0, 0)), 0u);
            const Resumed resumed{daemon.pid};
            EXPECT_FALSE(zoclientTablePresent());
        }
        {
            ASSERT_EQ(answerTo(fd, activationMessage(3, {{0x7F000001, 0x7F000001}}), 1), 0u);
            const Resumed resumed{daemon.pid};
            ASSERT_TRUE(zoclientTablePresent());
        }
    }
    EXPECT_TRUE(tableBecomes(false, std::chrono::seconds(5))) << "closing the device ends the control";
}

TEST_F(ZoclientdRules, TenSecondsOfSilenceTakeTheTableAway) {
    // Before the request: the driver's count of silence cannot start earlier.
    const auto activated = std::chrono::steady_clock::now();
    ASSERT_EQ(activate({{0x7F000001, 0x7F000001}}), 0u);
    ASSERT_TRUE(tableBecomes(true, std::chrono::seconds(5)));
    EXPECT_TRUE(datagramRoutingRulePresent());
    ASSERT_TRUE(tableBecomes(false, std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - activated, std::chrono::seconds(9));
    EXPECT_FALSE(datagramRoutingRulePresent()) << "the rule goes with the table";
    EXPECT_TRUE(io.isOpen());
}

class ZoclientdRulesAtTheEnd : public ZoclientdRules, public testing::WithParamInterface<int> {};

// Gone with the daemon's netlink socket, whether it ended cleanly or was killed with nothing left
// to clean up after it.
TEST_P(ZoclientdRulesAtTheEnd, ADaemonEndedLeavesNoTable) {
    ASSERT_EQ(activate({{0x7F000001, 0x7F000001}}), 0u);
    ASSERT_TRUE(tableBecomes(true, std::chrono::seconds(5)));
    const int status = daemon.stop(GetParam());
    ASSERT_NE(status, -1);
    EXPECT_EQ(WIFSIGNALED(status), GetParam() == SIGKILL);
    EXPECT_FALSE(zoclientTablePresent());
}

INSTANTIATE_TEST_SUITE_P(BySignal, ZoclientdRulesAtTheEnd, testing::Values(SIGTERM, SIGKILL));

} // namespace
} // namespace drivertest
