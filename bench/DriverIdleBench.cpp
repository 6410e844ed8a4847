// The driver and its controller at idle on the real clock: zoclientd of the build with the program's
// controller activated and no connection to decide. CPU milliseconds per second of this process
// (the controller's thread asks the driver's status once a second) and of the daemon (its timer
// thread and its control socket), in a network namespace of the bench's own. The daemon binds its socket as
// root only; elsewhere it is skipped.
#include "BenchRun.h"

#include "platform/files/Paths.h"
#include "sysint/driver/SystemDriverController.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// User and system CPU seconds of another process so far.
double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index)
        if (index == 14 || index == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_DriverAndControllerIdle(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("the driver daemon runs as root");
        return;
    }
    char folder[] = "/tmp/driver-idle-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no folder");
        return;
    }
    setenv("AMBREL_ROOT", folder, 1);
    // A controlled daemon redirects the traffic of its network: not the machine's.
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        state.SkipWithError("no network namespace of its own");
        return;
    }
    const std::string program = (std::filesystem::path(bench::ownExecutable()).parent_path().parent_path() /
                                 "src/driver/zoclientd/zoclientd")
                                    .string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t daemon = 0;
    if (posix_spawn(&daemon, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("zoclientd did not start");
        return;
    }
    SystemDriverController::Setup setup;
    setup.systemRules = [](std::vector<SystemRule>&) {};
    SystemDriverController controller(std::move(setup));
    // A bench may wait for a daemon to come up by looking again.
    for (int i = 0; i < 200 && !controller.openDevice(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool active = controller.activateDriver({{0xFFFFFFFF, 0xFFFFFFFF}});
    double ownPerSecond = 0;
    double daemonPerSecond = 0;
    for (auto _ : state) {
        if (!active) {
            state.SkipWithError("the driver was not activated");
            break;
        }
        const double ownBefore = bench::processCpuSeconds();
        const double daemonBefore = cpuSecondsOf(daemon);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        ownPerSecond = (bench::processCpuSeconds() - ownBefore) / 5 * 1000;
        daemonPerSecond = (cpuSecondsOf(daemon) - daemonBefore) / 5 * 1000;
    }
    state.counters["controller_cpu_ms_per_s"] = ownPerSecond;
    state.counters["daemon_cpu_ms_per_s"] = daemonPerSecond;
    controller.deactivateDriver();
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DriverAndControllerIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
