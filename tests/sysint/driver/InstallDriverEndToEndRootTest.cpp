// test-label: root
// A program without root rights installs the driver through the real quillon program: it stages
// the image in its private temporary folder, the service verifies and installs it, records the
// kernel service and starts the daemon. The client part runs as nobody in a child process.
#include "sysint/driver/install/SystemInstallDriver.h"

#include "fixtures/driver/zoclientd/StandInDaemon.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "fixtures/privileged/QuillonProgram.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "quillon/protocol/HelperProperty.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

// Named: test files of one program share a translation unit.
namespace installdriverendtoend {

constexpr uid_t kClientUid = 65534; // nobody
constexpr gid_t kClientGid = 65534; // nogroup
constexpr int kWaitMs = 120000;     // a bound only against a hang

void setServiceValue(const char* name, const std::string& text) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    ASSERT_EQ(platform::regSetStringValue(key, name, text), 0);
    platform::regCloseKey(key);
}

// A folder of the client's own, as it would make it.
void clientFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    ASSERT_EQ(chown(path.c_str(), kClientUid, kClientGid), 0);
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
}

class InstallDriverEndToEndRoot : public testnet::NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root = std::getenv("AMBREL_ROOT");
        ASSERT_EQ(chmod(root.c_str(), 0711), 0); // the client passes through to its files
        secretFile = root + "/quillon.secret";
        std::ofstream(secretFile) << "QWERTYUIOPASDFGHJKLZ\n";
        ASSERT_EQ(chown(secretFile.c_str(), 0, kClientGid), 0);
        ASSERT_EQ(chmod(secretFile.c_str(), 0640), 0);
        resources = drivertest::resourceFolderWithImage();
        platform::Paths::driverFolder();
        std::filesystem::create_directories(root + "/users");
        ASSERT_EQ(chmod((root + "/users").c_str(), 0755), 0);
        clientFolder(root + "/users/" + std::to_string(kClientUid));
        privateFolder = root + "/temp-" + std::to_string(kClientUid);
        clientFolder(privateFolder);
        setServiceValue("ClientProgram", platform::executablePath(platform::currentProcessId()));
        setServiceValue("ClientGroup", "nogroup");
        setServiceValue("SecretFile", secretFile);
        // The image the service ships: the stand-in the client stages too.
        setServiceValue("DriverImage", drivertest::standInPath());
    }
    // The service first: an installation it still works on could start the daemon after the stop.
    void TearDown() override {
        if (service.pid() > 0) {
            service.signal(SIGTERM);
            service.wait();
        }
        drivertest::stopDaemon();
    }

    // Runs the installer's operation as nobody in a child; the text it reports.
    std::string asClient(const std::function<std::string(SystemInstallDriver&)>& operation) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return "";
        const pid_t child = fork();
        if (child == 0) {
            std::string outcome = "could not give up root";
            if (setgroups(0, nullptr) == 0 && setresgid(kClientGid, kClientGid, kClientGid) == 0 &&
                setresuid(kClientUid, kClientUid, kClientUid) == 0) {
                QuillonInstance::Options link;
                link.client.secretFile = secretFile;
                // The program under test is no installed service: the service manager is asked only
                // when no service runs.
                if (serviceUp)
                    link.serviceRunning = [] { return true; };
                link.readyWaitMs = kWaitMs;
                SystemInstallDriver::Options options;
                options.resourceFolder = resources;
                options.quillon = quillonInstanceFactory(link);
                options.quillonTimeoutMs = kWaitMs;
                SystemInstallDriver installer(options);
                outcome = operation(installer);
            }
            (void)!write(ends[1], outcome.data(), outcome.size());
            _exit(0);
        }
        close(ends[1]);
        std::string report;
        pollfd entry{ends[0], POLLIN, 0};
        char text[256];
        while (poll(&entry, 1, kWaitMs) == 1) {
            const ssize_t got = read(ends[0], text, sizeof text);
            if (got <= 0)
                break;
            report.append(text, static_cast<size_t>(got));
        }
        close(ends[0]);
        waitpid(child, nullptr, 0);
        return report;
    }

    static std::string copyOutcome(SystemInstallDriver& installer) {
        bool updated = true;
        const int result = installer.try_copy_driver(InstallDriver::kImageWin8, updated);
        return std::to_string(result) + (updated ? " updated" : " new");
    }

    QuillonProgram service;
    bool serviceUp = true;
    std::string root;
    std::string secretFile;
    std::string resources;
    std::string privateFolder;
};

TEST_F(InstallDriverEndToEndRoot, ANonRootProgramInstallsAndStartsTheDriverThroughTheService) {
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForNotice("READY=1"));
    EXPECT_EQ(
        asClient([](SystemInstallDriver& installer) { return std::to_string(installer.start_driver()); }),
        "5030061");
    ASSERT_EQ(asClient(copyOutcome), "0 new");

    const std::string installed = platform::Paths::driverFolder() + "/zoclient.sys";
    EXPECT_EQ(drivertest::contentsOf(installed), drivertest::contentsOf(resources + "/zoclientd"));
    struct stat info {};
    ASSERT_EQ(stat(installed.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    platform::Services services;
    platform::ServiceConfig config;
    ASSERT_EQ(services.queryConfig("zoclient", config), 0u);
    EXPECT_EQ(config.type, platform::kServiceKernelDriver);
    EXPECT_TRUE(quillontest::eventually(drivertest::daemonAlive, kWaitMs));
    EXPECT_TRUE(std::filesystem::is_empty(privateFolder));

    // The same image again: nothing to do, and the staging copy is gone all the same.
    EXPECT_EQ(asClient(copyOutcome), "0 new");
    EXPECT_TRUE(std::filesystem::is_empty(privateFolder));

    // A user can start the driver's service: the running daemon is left, a stopped one is started
    // by the service, and a start with the service gone fails.
    const int running = drivertest::daemonPid();
    EXPECT_EQ(
        asClient([](SystemInstallDriver& installer) { return std::to_string(installer.start_driver()); }),
        "0");
    EXPECT_EQ(drivertest::daemonPid(), running);
    drivertest::stopDaemon();
    EXPECT_EQ(
        asClient([](SystemInstallDriver& installer) { return std::to_string(installer.start_driver()); }),
        "0");
    EXPECT_TRUE(drivertest::daemonAlive());
    EXPECT_NE(drivertest::daemonPid(), running);
    EXPECT_TRUE(std::filesystem::is_empty(privateFolder));

    drivertest::stopDaemon();
    service.signal(SIGTERM);
    service.wait();
    serviceUp = false;
    EXPECT_EQ(
        asClient([](SystemInstallDriver& installer) { return std::to_string(installer.start_driver()); }),
        "5030062");
    EXPECT_FALSE(drivertest::daemonAlive());
}

TEST_F(InstallDriverEndToEndRoot, WithTheServiceStoppedTheCopyIs5030049AndNoStagingFileStays) {
    serviceUp = false;
    // The service manager's view: no record at all, then the service installed but not running.
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "installed, stopped" : "not installed");
        if (recorded) {
            platform::ServiceConfig config;
            config.imagePath = "\"" + QuillonProgram::path() + "\"";
            config.startType = platform::kServiceAutoStart;
            ASSERT_EQ(platform::Services().create("AmbrelQuillon", config), 0u);
        }
        EXPECT_EQ(asClient(copyOutcome), "5030049 new");
        EXPECT_TRUE(std::filesystem::is_empty(privateFolder));
        EXPECT_FALSE(std::filesystem::exists(platform::Paths::driverFolder() + "/zoclient.sys"));
    }
}

} // namespace installdriverendtoend
