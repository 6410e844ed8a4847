// Which configurations need the privileged service before they load, and what a load is told
// when it cannot be used.
#include "session/build/ServiceRequirement.h"

#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/log/EzoCode.h"
#include "session/config/ConfigCache.h"
#include "session/config/HostRecordDynamic.h"
#include "session/hub/ProxyClientServices.h"

#include <gtest/gtest.h>

namespace {

// Puts a table of configurations through requirePrivilegedService and compares the error code with
// the expected one. Each row says what the configuration asks for, whether the process is an
// administrator and what state the service is in. The test turns the row into a ConfigCache and a
// factory for service links, then counts the links made to see whether the service was asked at
// all.
enum class Service { Answers, Stopped, Missing };

// The suffix is empty where none is configured. The two command flags each add a command that
// needs administrator rights, at startup or at shutdown.
struct RequirementCase {
    const char* name;
    bool admin;
    bool dynamic;
    bool acquireIp;
    const char* suffix;
    bool adminStartup;
    bool adminShutdown;
    Service service;
    uint32_t expected; // 0: the load goes on
};

// A service that is installed but stopped gives 5030202, one that is not installed 5030201.
// Shutdown commands count at load time too, although they run later.
const RequirementCase kCases[] = {
    {"VirtualAddressWhileStopped", false, true, true, "", false, false, Service::Stopped, 5030202},
    {"SuffixWhileMissing", false, true, false, "corp.example", false, false, Service::Missing, 5030201},
    {"AdminStartupCommandWhileStopped", false, false, false, "", true, false, Service::Stopped, 5030202},
    {"AdminShutdownCommandWhileMissing", false, false, false, "", false, true, Service::Missing, 5030201},
    {"VirtualAddressWhileItAnswers", false, true, true, "corp.example", true, false, Service::Answers, 0},
    // Without dynamic resources neither address nor suffix is ever applied.
    {"AddressWithoutDynamicResources", false, false, true, "corp.example", false, false, Service::Stopped, 0},
    {"NothingPrivileged", false, true, false, "", false, false, Service::Missing, 0},
    // Root does the work itself.
    {"AdministratorNeedsNoService", true, true, true, "corp.example", true, true, Service::Missing, 0},
};

class ServiceRequirement : public testing::TestWithParam<RequirementCase> {};

// A link that connects nowhere: its state comes from the service manager's answers alone.
class AnsweringLink : public QuillonInstance {};

TEST_P(ServiceRequirement, FailsOnlyWhenTheServiceIsNeededAndUnusable) {
    const RequirementCase& c = GetParam();
    FakeAmbrel app;
    app.admin = c.admin;
    ProxyClientServices services;
    services.app = &app;
    int linksMade = 0;
    // Counts the links, and makes one whose state follows from the row. Stopped and missing both
    // report a service that is not running; the answer about installation tells them apart.
    services.makeQuillon = [&c, &linksMade]() -> std::unique_ptr<QuillonInstance> {
        ++linksMade;
        if (c.service == Service::Answers)
            return std::make_unique<AnsweringLink>();
        QuillonInstance::Options options;
        options.serviceRunning = [] { return false; };
        options.serviceInstalled = [&c] { return c.service == Service::Stopped; };
        return std::make_unique<QuillonInstance>(options);
    };
    ConfigCache config;
    config.name = "cfg";
    if (c.dynamic)
        config.resources.push_back(std::make_unique<HostRecordDynamic>());
    config.acquireIp = c.acquireIp;
    // Set in all rows, including those that expect 0, so DNS forwarding by itself must not require
    // the service.
    config.dnsForwarding = true;
    config.dnsSuffix = c.suffix;
    if (c.adminStartup)
        config.startupCommands.push_back({"/usr/bin/touch /tmp/x", true});
    // An ordinary command is likewise present in all rows and must not count as privileged.
    config.startupCommands.push_back({"notes", false});
    if (c.adminShutdown)
        config.shutdownCommands.push_back({"/usr/bin/rm /tmp/x", true});

    EXPECT_EQ(ezoCodeOf([&] { requirePrivilegedService(config, services); }), c.expected);
    // A result of 0 alone would not show that the service was left unasked, so the number of links
    // is checked too.
    if (c.admin) {
        EXPECT_EQ(linksMade, 0) << "root never asks the service";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceRequirement, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
