// The whole launcher at idle on the real clock, as the session controller leaves it while it waits
// for the scan result: CPU milliseconds per second of this process while the started program has
// not connected (the serving thread waits in accept) and while it is connected and silent (it waits
// in receive). The program is a python3 script; its own CPU is not counted.
#include "BenchRun.h"

#include "launcher/control/ZARLauncherApp.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Connects to the port of "-port=" (or not), then stays without a word.
std::string programText(bool connect) {
    std::string text = "#!/usr/bin/env python3\nimport socket, sys, time\n";
    if (connect)
        text += "s = socket.create_connection(('127.0.0.1', int(sys.argv[1].split('=')[1])))\n";
    return text + "time.sleep(600)\n";
}

// In a folder of its own, removed with it.
std::string writeProgram(const std::string& folder, bool connect) {
    const std::string program = folder + "/ProbexWindows.exe";
    std::ofstream(program) << programText(connect);
    chmod(program.c_str(), 0700);
    return program;
}

void idleCpu(benchmark::State& state, bool connect) {
    char folder[] = "/tmp/launcher-idle-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no folder for the program");
        return;
    }
    const std::string program = writeProgram(folder, connect);
    LauncherRun::Options options;
    options.grace = std::chrono::milliseconds(connect ? 20000 : 500);
    ZARLauncherApp app(
        nullptr,
        [&](const std::string&, const std::string&, uint16_t, const std::string&) {
            return PreparedProgram{0, program};
        },
        options);
    app.InitInstance();
    app.getControl().setClientName("ProbexWindows.exe");
    app.getControl().setResultCallback([](const char*) { return true; });
    const bool started = app.getControl().runClient();
    double cpuPerSecond = 0;
    for (auto _ : state) {
        if (!started) {
            state.SkipWithError("the program was not started (ports 11250-11269 taken?)");
            break;
        }
        const double before = bench::processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpuPerSecond = (bench::processCpuSeconds() - before) / 2 * 1000;
    }
    state.counters["cpu_ms_per_s"] = cpuPerSecond;
    app.ExitInstance();
    std::filesystem::remove_all(folder);
}

void BM_LauncherIdleBeforeTheProgramConnects(benchmark::State& state) {
    idleCpu(state, false);
}
BENCHMARK(BM_LauncherIdleBeforeTheProgramConnects)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LauncherIdleWithASilentProgram(benchmark::State& state) {
    idleCpu(state, true);
}
BENCHMARK(BM_LauncherIdleWithASilentProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
