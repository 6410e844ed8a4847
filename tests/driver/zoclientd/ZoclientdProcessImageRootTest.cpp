// test-label: root
#include "fixtures/driver/control/ScriptedPolicyController.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "fixtures/driver/zoclientd/ZoclientdTest.h"
#include "fixtures/process/ProgramOutput.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace drivertest {
namespace {

constexpr gid_t IMAGE_CONTROLLER_GROUP = 4245;
constexpr uid_t IMAGE_LARGE_PROGRAMS_USER = 65534;
constexpr uid_t IMAGE_SOMEONE_ELSE = 4247;
constexpr uint32_t IMAGE_REMOTE_ADDRESS = 0x0A140107; // 10.20.1.7, a local address of the namespace
constexpr uint16_t IMAGE_PORT = 81;
constexpr int IMAGE_OTHERS_CONNECTS = 5;

// Connects to 10.20.1.7:81, then holds the connection until the far side closes it.
const char* const CONNECT_AND_HOLD = "import socket\n"
                                     "s = socket.create_connection(('10.20.1.7', 81), timeout=60)\n"
                                     "s.recv(1)\n";

class ZoclientdProcessImage : public ZoclientdTest {
protected:
    ZoclientdProcessImage()
        : ZoclientdTest(IMAGE_CONTROLLER_GROUP),
          controller(
              [](const PolicyInfo& asked) -> std::optional<PolicyInfo> {
                  if (asked.remotePort != IMAGE_PORT)
                      return std::nullopt;
                  PolicyInfo answer;
                  answer.decision = POLICY_DECISION_ACCEPT;
                  return answer;
              },
              true) {}

    void SetUp() override {
        ZoclientdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const int tunnel = remoteAddressAndTunnel();
        ASSERT_GE(tunnel, 0);
        close(tunnel);
        listener = relayListenerOn(IMAGE_REMOTE_ADDRESS, IMAGE_PORT);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(controller.start(), 0u);
        ASSERT_TRUE(holdsWithin(
            [] {
                return programOutput({"nft", "list", "tables"}).find("table ip zoclient") !=
                       std::string::npos;
            },
            std::chrono::seconds(20)));
    }
    void TearDown() override {
        controller.stop();
        if (listener >= 0)
            close(listener);
        if (daemon.pid > 0) {
            EXPECT_EQ(daemon.stop(SIGTERM), 0) << "the daemon's exit status";
        }
    }

    // The image that came with the request of the process, or none; whether one was asked at all.
    bool askedFor(pid_t process, std::optional<PolicyProcessImage>& image) {
        const std::vector<PolicyInfo> asked = controller.asked();
        const std::vector<std::optional<PolicyProcessImage>> images = controller.images();
        for (size_t index = 0; index < asked.size(); ++index)
            if (asked[index].processId == static_cast<uint32_t>(process)) {
                image = images[index];
                return true;
            }
        return false;
    }

    ScriptedPolicyController controller;
    int listener = -1;
};

// A user's program made a sparse file of 20 GB connects while another user connects again and again:
// every one of the other's connections is decided and served while the large one is, and the large
// one is decided as a program whose image cannot be read.
TEST_F(ZoclientdProcessImage, AHugeProgramOfOneUserDelaysNoOtherUsersConnection) {
    const std::filesystem::path root = std::getenv("AMBREL_ROOT");
    const std::filesystem::path folder = root / "programs";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(root, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // The system's own, not a wrapper that a user's setup may put first in the path.
    const std::filesystem::path python = "/usr/bin/python3";
    ASSERT_TRUE(std::filesystem::exists(python));
    const std::filesystem::path large = folder / "python3";
    std::filesystem::copy_file(std::filesystem::canonical(python), large);
    std::filesystem::resize_file(large, uint64_t{20} << 30);
    std::filesystem::permissions(large, std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                            ~std::filesystem::perms::others_write);

    const std::string largePath = large.string();
    const pid_t huge = forkAs(IMAGE_LARGE_PROGRAMS_USER, IMAGE_LARGE_PROGRAMS_USER, [&] {
        execl(largePath.c_str(), largePath.c_str(), "-c", CONNECT_AND_HOLD, static_cast<char*>(nullptr));
        return 127;
    });
    ASSERT_GT(huge, 0);
    const int hugeConnection = acceptWithin(listener);
    ASSERT_GE(hugeConnection, 0) << "the large program's connection was not let through";

    // The other user's connections each reach the far side and carry a byte back.
    for (int round = 0; round < IMAGE_OTHERS_CONNECTS; ++round) {
        SCOPED_TRACE(round);
        const pid_t other = forkAs(IMAGE_SOMEONE_ELSE, IMAGE_SOMEONE_ELSE, [] {
            const int fd = connectTo(IMAGE_REMOTE_ADDRESS, IMAGE_PORT);
            char byte = 0;
            return fd >= 0 && read(fd, &byte, 1) == 1 && byte == 'k' ? 0 : 1;
        });
        ASSERT_GT(other, 0);
        const int connection = acceptWithin(listener);
        ASSERT_GE(connection, 0);
        EXPECT_EQ(write(connection, "k", 1), 1);
        EXPECT_EQ(exitCodeOf(other), 0);
        close(connection);
        std::optional<PolicyProcessImage> image;
        ASSERT_TRUE(askedFor(other, image));
        ASSERT_TRUE(image.has_value()) << "a program of an ordinary size is read";
        EXPECT_EQ(image->path, platform::executablePath(getpid()));
    }
    std::optional<PolicyProcessImage> image;
    ASSERT_TRUE(askedFor(huge, image));
    EXPECT_FALSE(image.has_value()) << "a program past the bound counts as one that cannot be read";
    close(hugeConnection);
    EXPECT_EQ(exitCodeOf(huge), 0);
}

} // namespace
} // namespace drivertest
