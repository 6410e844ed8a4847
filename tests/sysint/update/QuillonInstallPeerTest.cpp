// test-label: peer
// The service's installation end to end on the real system: the installer, a stand-in script
// served by a real HTTPS update server, is verified, started directly by root with
// "--install-quillon", registers and starts the service, and the wait finds it running.
#include "sysint/update/QuillonUpdate.h"

#include "fixtures/fakes/FakeClock.h"
#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/peers/UpdateServerFixture.h"
#include "platform/services/Services.h"
#include "sysint/update/UpdateCheck.h"
#include "sysint/update/UpdateHelper.h"
#include "sysint/update/UpdateVault.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kInstallerBoundMs = 30000;

class QuillonInstallPeerTest : public UpdateServerFixture {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the installer is started directly only by root (else through pkexec)";
        UpdateServerFixture::SetUp();
        UpdateSystem::install(nullptr); // the real system: real starts and the services module
        const std::string standIn =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "installer_stand_in").string();
        installer = "#!/bin/sh\nexec '" + standIn + "' \"$@\" /usr/bin/sleep 600\n";
        serve("/zo/AmbrelInstall.exe", installer);
        serve("/zo/AmbrelInstall.exe.sig", updateSignatureOf(installer));
        const std::string pipe = platform::Paths::root() + "/installed";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        report = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(report, 0);
        setenv("AMBREL_TEST_INSTALLED", pipe.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("AMBREL_TEST_INSTALLED");
        if (report >= 0)
            close(report);
        platform::Services().stop(UpdateCheck::kServiceName, 10000, nullptr);
    }

    // What the installer reported, waited for once (bounded against a hang, not a timing).
    std::string installerReport() {
        if (reported.empty()) {
            pollfd entry{report, POLLIN, 0};
            char text[64] = {};
            if (poll(&entry, 1, kInstallerBoundMs) == 1) {
                const ssize_t got = read(report, text, sizeof text - 1);
                reported = got > 0 ? std::string(text, static_cast<size_t>(got)) : "nothing";
            } else {
                reported = "no report";
            }
        }
        return reported;
    }

    std::string installer;
    int report = -1;
    std::string reported;
    FakeClock clock;
    FakeUpdatePrompts prompts;
};

TEST_F(QuillonInstallPeerTest, TheVerifiedInstallerInstallsAServiceThatIsWaitedFor) {
    UpdateOptions options;
    options.prompts = &prompts;
    options.sleep = [this](uint32_t ms) {
        installerReport();
        clock.advanceMilliseconds(ms);
    };
    VaultEntry* vault = vaultOf(vaultEntry("AmbrelInstall.exe", digestOf(installer)));
    int upToDate = -1;
    int changed = 0;
    EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(vault, &upToDate, &changed), 1);
    UpdateVault::FreeVault(&vault);
    EXPECT_EQ(installerReport(), "installed\n");
    EXPECT_EQ(prompts.asked, std::vector<std::string>{"install"});
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Successfully started the installer")) << log.all();
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Quillon is now installed and running!")) << log.all();
    EXPECT_TRUE(UpdateHelper::IsServiceRunning(UpdateCheck::kServiceName));
    char location[260] = {};
    ASSERT_EQ(UpdateHelper::GetServiceLocation(UpdateCheck::kServiceName, location, sizeof location), 1);
    EXPECT_STREQ(location, "/usr/bin/sleep 600");
    // A script's interpreter opens it by its name after the start: it stays.
    EXPECT_EQ(privateFiles(), std::vector<std::string>{"AmbrelInstall.exe"});
}

TEST_F(QuillonInstallPeerTest, AnInstallerThatDiffersNeverRuns) {
    UpdateOptions options;
    options.prompts = &prompts;
    options.sleep = [this](uint32_t ms) { clock.advanceMilliseconds(ms); };
    VaultEntry* vault = vaultOf(vaultEntry("AmbrelInstall.exe", digestOf("the real installer")));
    int upToDate = -1;
    int changed = 0;
    EXPECT_EQ(QuillonUpdate(options).HandleQuillonUpgrade(vault, &upToDate, &changed), 1);
    UpdateVault::FreeVault(&vault);
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(UpdateHelper::IsServiceInstalled(UpdateCheck::kServiceName));
    EXPECT_TRUE(privateFiles().empty());
    // The wait is over when its five seconds have passed on the clock.
    EXPECT_TRUE(log.has(LOG_LEVEL_WARNING, "Failed to wait for Q/N to start"));
}

} // namespace
