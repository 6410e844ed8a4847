// test-label: root
// The installed service started as its systemd unit starts it (in the foreground, telling the
// notify socket it is ready) counts as running in our service manager, and a client finds it.
#include "fixtures/privileged/QuillonProgram.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "quillon/core/Quillon.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/support/QuillonTestService.h"
#include "sysint/QuillonInstance.h"

#include <gtest/gtest.h>

namespace {

class QuillonServiceRecordRoot : public QuillonNamespaceTest {
protected:
    void SetUp() override {
        QuillonNamespaceTest::SetUp();
        // The test program is the client the service serves.
        platform::HKEY key = nullptr;
        ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
        platform::regSetStringValue(key, "ClientProgram",
                                    platform::executablePath(platform::currentProcessId()));
        platform::regSetStringValue(key, "ClientGroup", "root");
        platform::regCloseKey(key);
    }
    // The service recorded with the program, then the built program started in the foreground.
    void installAndRun(const std::string& recordedProgram) {
        platform::ServiceConfig config;
        config.imagePath = "\"" + recordedProgram + "\"";
        config.startType = platform::kServiceAutoStart;
        ASSERT_EQ(services.create(QUILLON_SERVICE_NAME, config), 0u);
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitForNotice("READY=1")) << program.errorText();
    }

    platform::Services services;
    QuillonProgram program;
};

TEST_F(QuillonServiceRecordRoot, AServiceStartedAsTheUnitStartsItIsRunningAndServes) {
    installAndRun(QuillonProgram::path());

    platform::ServiceStatus status;
    ASSERT_EQ(services.queryStatus(QUILLON_SERVICE_NAME, status), 0u);
    EXPECT_EQ(status.state, platform::ServiceState::Running);
    EXPECT_EQ(status.processId, program.pid());
    // What the start-up check and the client ask: running, so no second copy is offered.
    EXPECT_EQ(services.start(QUILLON_SERVICE_NAME, {}), platform::kServiceAlreadyRunning);

    QuillonInstance link(QuillonInstance::Options{});
    EXPECT_EQ(link.unavailable(), 0u);

    program.signal(SIGTERM);
    program.wait();
    ASSERT_EQ(services.queryStatus(QUILLON_SERVICE_NAME, status), 0u);
    EXPECT_EQ(status.state, platform::ServiceState::Stopped);
    EXPECT_EQ(QuillonInstance(QuillonInstance::Options{}).unavailable(), QuillonInstance::kServiceNotRunning);
}

// A copy run from elsewhere is not the installed service and does not pass for it.
TEST_F(QuillonServiceRecordRoot, AnotherProgramIsNotRecordedAsTheService) {
    installAndRun("/usr/sbin/quillon-elsewhere");
    platform::ServiceStatus status;
    ASSERT_EQ(services.queryStatus(QUILLON_SERVICE_NAME, status), 0u);
    EXPECT_EQ(status.state, platform::ServiceState::Stopped);
    EXPECT_EQ(services.recordRunning(QUILLON_SERVICE_NAME, program.pid()), 5u);
}

} // namespace
