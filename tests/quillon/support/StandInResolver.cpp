/*
 * Writes a small Python daemon into a folder of its own, registers it as a service and steers it
 * through files beside the script. The daemon reads these files when it launches, so failStarts
 * and ignoreStop affect later launches and not one already running. launches counts the lines the
 * daemon appends, one per launch.
 */
#include "quillon/support/StandInResolver.h"

#include "fixtures/privileged/ChildProcesses.h"
#include "platform/registry/Registry.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// The launch is recorded before a scripted failure, so failed starts count too. A counter of 2
// makes two launches exit with 1, leaving 1 and then 0, and the third comes up. The ready mark is
// written under another name and renamed, so a reader cannot find it half written.
const char* const kDaemon = R"(#!/usr/bin/python3
import os, signal, sys
here = os.path.dirname(os.path.realpath(__file__))
def path(name):
    return os.path.join(here, name)
with open(path("launches"), "a") as launches:
    launches.write("%d\n" % os.getpid())
try:
    with open(path("failing-starts")) as counter:
        failing = int(counter.read() or 0)
except FileNotFoundError:
    failing = 0
if failing > 0:
    with open(path("failing-starts"), "w") as counter:
        counter.write(str(failing - 1))
    sys.exit(1)
if os.path.exists(path("ignores-stop")):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
ready = os.environ["AMBREL_SERVICE_READY"]
with open(ready + ".new", "w") as mark:
    mark.write("%d\n" % os.getpid())
os.rename(ready + ".new", ready)
while True:
    signal.pause()
)";

} // namespace

StandInResolver::StandInResolver(std::string name)
    : service(std::move(name)), folder(std::string(std::getenv("AMBREL_ROOT")) + "/resolver-" + service) {
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable.
    std::ofstream(path("daemon")) << kDaemon;
    chmod(path("daemon").c_str(), 0755);
}

StandInResolver::~StandInResolver() {
    platform::ServiceStatus status;
    // SIGKILL also ends a daemon told to ignore SIGTERM. The check for a positive pid matters, as
    // kill with 0 would signal the test's own process group.
    if (services.queryStatus(service, status) == platform::kServiceSuccess && status.processId > 0)
        kill(status.processId, SIGKILL);
}

bool StandInResolver::install(uint32_t startType) {
    platform::ServiceConfig config;
    config.imagePath = "\"" + path("daemon") + "\"";
    config.startType = startType;
    config.notifyReady = true;
    return services.create(service, config) == platform::kServiceSuccess;
}

bool StandInResolver::start() {
    // A successful start call is not enough: pid stays 0 until the service's state is Running.
    return services.start(service, {}) == platform::kServiceSuccess &&
           quillontest::eventually([this] { return pid() != 0; });
}

int StandInResolver::pid() {
    platform::ServiceStatus status;
    if (services.queryStatus(service, status) != platform::kServiceSuccess ||
        status.state != platform::ServiceState::Running)
        return 0;
    return status.processId;
}

size_t StandInResolver::launches() const {
    std::ifstream in(path("launches"));
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        ++count;
    return count;
}

void StandInResolver::failStarts(long count) const {
    // Replaces what was left of an earlier count instead of adding to it.
    std::ofstream(path("failing-starts")) << count;
}

void StandInResolver::ignoreStop() const {
    std::ofstream(path("ignores-stop")) << "";
}

bool StandInResolver::setStartType(uint32_t startType) const {
    platform::HKEY key = nullptr;
    const std::string name = std::string(platform::kServicesKey) + "\\" + service;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, name.c_str(), platform::KEY_WRITE, &key) != 0)
        return false;
    const bool set = platform::regSetDwordValue(key, "Start", startType) == 0;
    platform::regCloseKey(key);
    return set;
}

std::string StandInResolver::path(const char* file) const {
    return folder + "/" + file;
}
