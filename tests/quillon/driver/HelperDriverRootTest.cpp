// test-label: root
// The service's driver installation through its protocol: the staging file must be the client's own
// in the client's private temporary folder, and what is installed is what was verified.
#include "quillon/driver/HelperDriver.h"

#include "fixtures/driver/StandInDaemon.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "platform/files/Paths.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "platform/tls/Crypto.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/support/ServedClient.h"
#include "quillon/support/ServiceRequests.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Named: test files of one program share a translation unit.
namespace helperdriverroot {

constexpr uint32_t kRefused = 0xFFFFFFFFu;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string digestOf(const std::string& bytes) {
    platform::Md5Digest digest{};
    platform::md5(bytes.data(), bytes.size(), digest);
    return std::string(digest.begin(), digest.end());
}

std::string root() {
    return std::getenv("AMBREL_ROOT");
}

std::string installed() {
    return platform::Paths::driverFolder() + "/zoclient.sys";
}

bool serviceRecorded() {
    platform::Services services;
    platform::ServiceConfig config;
    return services.queryConfig("zoclient", config) == 0;
}

bool driverVersion(uint32_t* out) {
    uint32_t type = 0;
    uint32_t size = sizeof *out;
    return helper_property_get(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, &type, out, &size) == 0;
}

void setDriverVersion(uint32_t version) {
    ASSERT_EQ(helper_property_set(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, platform::REG_DWORD,
                                  &version, sizeof version),
              0);
}

// Set by a test: what the verified hook does.
std::function<void()>& afterVerification() {
    static std::function<void()> action;
    return action;
}

void runAfterVerification() {
    if (afterVerification())
        afterVerification()();
}

class HelperDriverRoot : public ServiceRequestTest {
public:
    void SetUp() override {
        ServiceRequestTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        privateFolder = platform::Paths::privateTempFolder();
        image = drivertest::contentsOf(drivertest::standInPath());
        ASSERT_FALSE(image.empty());
        helper_install_set_verified_hook(runAfterVerification);
    }
    void TearDown() override {
        helper_install_set_verified_hook(nullptr);
        afterVerification() = nullptr;
        ServiceRequestTest::TearDown();
        drivertest::stopDaemon();
    }

    // Stages the bytes in the private folder; the staging path.
    std::string stage(const std::string& bytes, const std::string& name = "zoclient.sys") {
        const std::string path = privateFolder + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    uint32_t install(const std::string& path, const std::string& digest, uint32_t id = 7) {
        QRTPMessage request(HELPER_MSG_INSTALL_DRIVER);
        request.writeInt32(id).writeString(path.c_str());
        request.writeBlob(
            QRTPBlob{reinterpret_cast<const uint8_t*>(digest.data()), static_cast<uint32_t>(digest.size())});
        request.writeInt32(460);
        return statusOf(request, id);
    }

    std::string privateFolder;
    std::string image;
};

struct RefusedCase {
    const char* name;
    // Makes the staging file; returns its path and sets the digest sent.
    std::function<std::string(HelperDriverRoot&, const std::string& image, std::string& digest)> make;
};

TEST_F(HelperDriverRoot, RefusedRequestsChangeNothingAndLeaveTheStagingFile) {
    const std::string hosts = drivertest::contentsOf("/etc/hosts");
    const std::vector<RefusedCase> cases = {
        {"digest of other bytes",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes + "x");
             return t.privateFolder + "/zoclient.sys";
         }},
        {"15-byte digest",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes).substr(0, 15);
             return t.privateFolder + "/zoclient.sys";
         }},
        {"17-byte digest",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes) + "x";
             return t.privateFolder + "/zoclient.sys";
         }},
        {"/etc/hosts with its digest",
         [&hosts](HelperDriverRoot&, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             return std::string("/etc/hosts");
         }},
        {"copy of /etc/hosts outside the private folder",
         [&hosts](HelperDriverRoot&, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             writeFile(root() + "/hosts", hosts);
             return root() + "/hosts";
         }},
        {"symbolic link to /etc/hosts in the private folder",
         [&hosts](HelperDriverRoot& t, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             std::filesystem::create_symlink("/etc/hosts", t.privateFolder + "/link");
             return t.privateFolder + "/link";
         }},
        {"path leaving the private folder",
         [&hosts](HelperDriverRoot& t, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             writeFile(root() + "/hosts", hosts);
             return t.privateFolder + "/../hosts";
         }},
        {"file of another user in the private folder",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes);
             const std::string path = t.stage(bytes, "other");
             EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
             return path;
         }},
        {"second link of the file",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes);
             const std::string path = t.stage(bytes, "linked");
             std::filesystem::create_hard_link(path, root() + "/second-link");
             return path;
         }},
        {"private folder open to others",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes);
             EXPECT_EQ(chmod(t.privateFolder.c_str(), 0755), 0);
             return t.stage(bytes);
         }},
    };
    uint32_t id = 100;
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.name);
        stage(image);
        std::string digest;
        const std::string path = refused.make(*this, image, digest);
        const std::string before = drivertest::contentsOf(path);
        EXPECT_EQ(install(path, digest, ++id), kRefused);
        EXPECT_EQ(drivertest::contentsOf(path), before);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_FALSE(std::filesystem::exists(installed()));
        EXPECT_FALSE(serviceRecorded());
        uint32_t version = 0;
        EXPECT_FALSE(driverVersion(&version));
        ASSERT_EQ(chmod(privateFolder.c_str(), 0700), 0);
    }
    EXPECT_EQ(drivertest::contentsOf("/etc/hosts"), hosts);
    // Nothing half-copied is left beside the destination.
    EXPECT_TRUE(std::filesystem::is_empty(platform::Paths::driverFolder()));
}

TEST_F(HelperDriverRoot, InstallsTheImageRecordsTheServiceAndStartsIt) {
    const std::string path = stage(image);
    EXPECT_EQ(install(path, digestOf(image)), 0u);

    struct stat info {};
    ASSERT_EQ(stat(installed().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(drivertest::contentsOf(installed()), image);
    EXPECT_FALSE(std::filesystem::exists(path));
    uint32_t version = 0;
    ASSERT_TRUE(driverVersion(&version));
    EXPECT_EQ(version, 460u);
    // A missing value counts as this version: logged, and the installation went on.
    EXPECT_TRUE(log->contains("INSTALL: DRIVER VERSION IS UP TO DATE (IGNORING)"));

    platform::Services services;
    platform::ServiceConfig config;
    ASSERT_EQ(services.queryConfig("zoclient", config), 0u);
    EXPECT_EQ(config.imagePath, "\"" + installed() + "\"");
    EXPECT_EQ(config.displayName, "Tarnhollow Ambrel Driver");
    EXPECT_EQ(config.type, platform::kServiceKernelDriver);
    EXPECT_EQ(config.startType, platform::kServiceAutoStart);
    EXPECT_EQ(config.group, "PNP_TDI");
    EXPECT_EQ(config.dependencies, std::vector<std::string>{"tcpip"});
    EXPECT_EQ(config.description, "Manages system resources needed for Ambrel");
    EXPECT_EQ(config.tag, 0u);
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    platform::ServiceStatus status;
    ASSERT_EQ(services.queryStatus("zoclient", status), 0u);
    EXPECT_EQ(status.state, platform::ServiceState::Running);
    EXPECT_EQ(status.processId, drivertest::daemonPid());
}

TEST_F(HelperDriverRoot, AnIdenticalDriverInPlaceIsLeftAndTheStagingFileStays) {
    ASSERT_EQ(install(stage(image), digestOf(image)), 0u);
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    const int daemon = drivertest::daemonPid();
    const std::string path = stage(image);
    EXPECT_EQ(install(path, digestOf(image), 8), 0u);
    EXPECT_TRUE(log->contains("INSTALL: THE ORIGINAL DRIVER IS UP TO DATE. NO NEED UPDATE"));
    EXPECT_EQ(drivertest::contentsOf(path), image);
    EXPECT_FALSE(log->contains("REBOOT REQUIRED"));
    EXPECT_EQ(drivertest::daemonPid(), daemon);
}

TEST_F(HelperDriverRoot, ADifferentDriverReplacesTheFileWhileTheRunningOneAsksForARestart) {
    ASSERT_EQ(install(stage(image), digestOf(image)), 0u);
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    setDriverVersion(450);
    // Bytes after the program's own do not change what runs.
    const std::string newer = image + std::string(64, '\x5a');
    const std::string path = stage(newer);
    EXPECT_EQ(install(path, digestOf(newer), 9), 0u);
    EXPECT_TRUE(log->contains("INSTALL: DRIVER IS ALREADY RUNNING. REBOOT REQUIRED"));
    EXPECT_TRUE(log->contains("INSTALL: COULD NOT START DRIVER"));
    EXPECT_EQ(drivertest::contentsOf(installed()), newer);
    EXPECT_FALSE(std::filesystem::exists(path));
    uint32_t version = 0;
    ASSERT_TRUE(driverVersion(&version));
    EXPECT_EQ(version, 460u);
}

TEST_F(HelperDriverRoot, AStagingFileSwappedAfterVerificationStillInstallsTheVerifiedBytes) {
    const std::string path = stage(image);
    const std::string other = image + "swapped";
    afterVerification() = [this, &path, &other] {
        const std::string replacement = stage(other, "replacement");
        ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
    };
    EXPECT_EQ(install(path, digestOf(image)), 0u);
    EXPECT_EQ(drivertest::contentsOf(installed()), image);
    // The file put there afterwards is not the one that was installed: it is not deleted.
    EXPECT_EQ(drivertest::contentsOf(path), other);
    EXPECT_TRUE(log->contains("INSTALL: FAILED TO DELETE TEMPORARY FILE"));
}

TEST_F(HelperDriverRoot, WithoutADriversFolderTheRequestFailsAndTheStagingFileStays) {
    const std::string folder = platform::Paths::driverFolder();
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    const std::string path = stage(image);
    EXPECT_EQ(install(path, digestOf(image)), kRefused);
    EXPECT_TRUE(log->contains("INSTALL: NO DESTINATION"));
    EXPECT_EQ(drivertest::contentsOf(path), image);
    EXPECT_FALSE(serviceRecorded());
}

TEST_F(HelperDriverRoot, NopAndIncompleteRequests) {
    // No answer to 0x41: the next answer is the next request's.
    ASSERT_TRUE(client->send(QuillonTestClient::frame(HELPER_MSG_NOP, QuillonTestClient::idBody(1))));
    quillontest::expectServed(*client, 2);
    EXPECT_FALSE(std::filesystem::exists(installed()));
    EXPECT_TRUE(log->contains("INSTALL: REQUEST INCOMPLETE"));
}

} // namespace helperdriverroot
