// test-label: net
// Without root rights the driver image goes to the service as a staging copy. A service that
// refuses the installation, or never answers within the installer's time-out, leaves the driver
// uninstalled, 5030049 told and no staging copy behind.
#include "sysint/driver/install/SystemInstallDriver.h"

#include "fixtures/driver/zoclientd/StandInDaemon.h"
#include "fixtures/privileged/ScriptedQuillon.h"
#include "platform/files/Paths.h"
#include "platform/tls/Crypto.h"
#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/protocol/QRTPMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Named: test files of one program share a translation unit.
namespace installdriverthroughservice {

using Bytes = ScriptedQuillon::Bytes;

// What an installation request carried, and what its staging file held when it came.
struct Received {
    std::string path;
    std::string digest;
    uint32_t version = 0;
    std::string staged;
};

Received readRequest(const Bytes& frame) {
    Received received;
    QRTPMessage request(frame.data(), static_cast<uint32_t>(frame.size()));
    uint32_t id = 0;
    const char* path = nullptr;
    QRTPBlob digest{};
    request.readInt32(&id);
    request.readString(&path);
    request.readBlob(&digest);
    request.readInt32(&received.version);
    received.path = path;
    received.digest.assign(reinterpret_cast<const char*>(digest.data), digest.length);
    received.staged = drivertest::contentsOf(received.path);
    return received;
}

TEST(InstallDriverThroughService, AServiceThatRefusesOrNeverAnswersLeavesNothingInstalledOrStaged) {
    const std::string resources = drivertest::resourceFolderWithImage();
    const std::string image = drivertest::contentsOf(resources + "/zoclientd");
    ASSERT_FALSE(image.empty());
    platform::Md5Digest digest{};
    ASSERT_TRUE(platform::md5(image.data(), image.size(), digest));
    const std::string privateFolder = platform::Paths::privateTempFolder();

    struct Case {
        const char* name;
        bool answers;
    };
    for (const Case& c : {Case{"refused", true}, Case{"never answered", false}}) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<Received> received;
        ScriptedQuillon server([&](const Bytes& request) {
            std::lock_guard<std::mutex> guard(lock);
            if (!request.empty() && request[0] == HELPER_MSG_INSTALL_DRIVER)
                received.push_back(readRequest(request));
            if (!c.answers)
                return std::vector<Bytes>{};
            return std::vector<Bytes>{ScriptedQuillon::reply(ScriptedQuillon::idOf(request), 0xFFFFFFFFu)};
        });
        SystemInstallDriver::Options options;
        options.resourceFolder = resources;
        // The bound on a service that answers nothing: what the installer waits for it.
        options.quillonTimeoutMs = 300;
        options.quillon = [&server] {
            QuillonInstance::Options link;
            link.client.port = server.port();
            link.client.secretOwnedBySelf = true;
            link.serviceRunning = [] { return true; };
            link.readyWaitMs = 30000;
            return std::make_unique<QuillonInstance>(link);
        };
        SystemInstallDriver installer(options);
        bool updated = true;
        EXPECT_EQ(installer.try_copy_driver(InstallDriver::kImageWin8, updated), 5030049);
        EXPECT_FALSE(updated);

        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].path, privateFolder + "/zoclient.sys");
        EXPECT_EQ(received[0].digest, std::string(digest.begin(), digest.end()));
        EXPECT_EQ(received[0].version, 460u);
        EXPECT_EQ(received[0].staged, image);
        EXPECT_TRUE(std::filesystem::is_empty(privateFolder));
        EXPECT_FALSE(std::filesystem::exists(SystemInstallDriver::installedPath()));
    }
}

} // namespace installdriverthroughservice
